// argument_recorder RECORD HANDLE [ARGUMENT...]: writes to RECORD, in UTF-8, one line per
// argument after the first two as the C runtime's rules split the command line, then whether the
// handle numbered HANDLE (one the starter made inheritable) is open in this process.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) return 2;
    std::string text;
    for (int i = 3; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, utf8.data(), size, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
        text += utf8 + "\n";
    }
    const auto handle =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(arguments[2], nullptr, 10)));
    DWORD flags = 0;
    text += ::GetHandleInformation(handle, &flags) ? "handle inherited\n" : "no handle\n";
    FILE* record = ::_wfopen(arguments[1], L"wb");
    if (record == nullptr) return 3;
    std::fwrite(text.data(), 1, text.size(), record);
    std::fclose(record);
    return 0;
}
