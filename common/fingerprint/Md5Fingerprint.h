#pragma once

#include <cstdint>
#include <string>

// A fingerprint is either empty (none could be made) or the MD5 digest written as
// 32 lowercase hexadecimal digits. Callers compare fingerprints as exact text.

// Fingerprint of `length` bytes at `data`.
std::string Md5Fingerprint(const void* data, std::uint32_t length);

// Fingerprint of the file's bytes as stored. Empty when the file is missing, when it cannot
// be opened for both reading and writing (a read-only file, a running executable), or when
// reading fails. The file is read in fixed-size pieces, so memory stays bounded.
std::string Md5FileFingerprint(const std::string& path);
