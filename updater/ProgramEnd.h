#pragma once

// Ends fetchwell with `code`, once the dialog and the application object are gone and every
// file it wrote is closed. The platforms differ in what may still run after that point.
[[noreturn]] void EndProgram(int code);
