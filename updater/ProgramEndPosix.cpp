#include <cstdlib>

#include "ProgramEnd.h"

void EndProgram(int code) { std::exit(code); }
