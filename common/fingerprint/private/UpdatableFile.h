// Reading a file that could be updated in place, piece by piece: the part of fingerprinting a
// file that differs between systems (UpdatableFilePosix.cpp, UpdatableFileWindows.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Hands the bytes of the regular file at `path` to `take` in fixed-size pieces, in order. False
// when the file is missing, is no regular file, cannot be opened for both reading and writing
// (a read-only file, a running executable), when reading fails or when `take` returns false.
// On Windows `path` is in the system's code page, as QFile::encodeName gives it.
bool ReadUpdatableFile(const std::string& path,
                       const std::function<bool(const unsigned char* piece, std::size_t size)>& take);
