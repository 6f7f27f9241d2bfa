#include <windows.h>

#include <vector>

#include "UpdatableFile.h"

namespace {

constexpr DWORD kPieceSize = 256 * 1024;

std::wstring WidePath(const std::string& path) {
    if (path.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
    return wide;
}

}  // namespace

// Opened for writing as well: a read-only file fails here, and so does the executable of a
// running program (Windows keeps it from being written to).
bool ReadUpdatableFile(const std::string& path,
                       const std::function<bool(const unsigned char* piece, std::size_t size)>& take) {
    const std::wstring wide = WidePath(path);
    if (wide.empty() || path.find('\0') != std::string::npos) return false;
    // The read-only attribute counts even for a user whom the system would let write (under Wine
    // as root, it would).
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    const HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = ::GetFileType(file) == FILE_TYPE_DISK;
    std::vector<unsigned char> piece(kPieceSize);
    while (ok) {
        DWORD got = 0;
        if (!::ReadFile(file, piece.data(), kPieceSize, &got, nullptr))
            ok = false;
        else if (got == 0)
            break;
        else
            ok = take(piece.data(), got);
    }
    ::CloseHandle(file);
    return ok;
}
