// The installation steps on Windows: the staged file is a hidden file beside the destination,
// flushed with FlushFileBuffers and put in place with MoveFileEx (replace, write-through), which
// replaces the destination in one step or leaves it as it was.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "InstallFiles.h"
#include "StagedName.h"

namespace {

std::wstring Wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenExisting(const QString& path, DWORD access) {
    return ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// Another program holds the file open against writing or renaming it (the game running).
bool InUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

bool CopyContents(HANDLE from, HANDLE to, const std::atomic<bool>& cancel) {
    std::vector<char> buffer(1u << 20);
    for (;;) {
        if (cancel.load()) return false;
        DWORD got = 0;
        if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        for (DWORD done = 0; done < got;) {
            DWORD wrote = 0;
            if (!::WriteFile(to, buffer.data() + done, got - done, &wrote, nullptr) || wrote == 0)
                return false;
            done += wrote;
        }
    }
}

// A killed run leaves its staged file behind. A run still at work holds its staged file open
// without letting anyone delete it, so whatever can be deleted here is a leftover.
void RemoveLeftovers(const QString& destination) {
    for (const QString& name : StagedNamesBeside(destination)) ::DeleteFileW(Wide(name).c_str());
}

bool MoveInPlace(const QString& from, const QString& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

DestinationAccess InspectDestination(const QString& destination) {
    const DWORD attributes = ::GetFileAttributesW(Wide(destination).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DestinationAccess::Absent
                                                                              : DestinationAccess::Locked;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE))
        return DestinationAccess::Locked;
    // What replacing would meet: permissions, a program that has the file open (a running
    // executable lets nobody write to it or rename it).
    const Handle file(::CreateFileW(Wide(destination).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? DestinationAccess::Writable : DestinationAccess::Locked;
}

bool MakeBackup(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void()>& started) {
    if (cancel.load()) return false;
    const Handle source(OpenExisting(from, GENERIC_READ | GENERIC_WRITE));
    if (!source.valid() || ::GetFileType(source.get()) != FILE_TYPE_DISK) return false;
    {
        const Handle existing(OpenExisting(to, 0));
        if (existing.valid() && SameFile(source.get(), existing.get())) {
            // The destination named as its own backup: replacing the backup would lose the only copy.
            if (QFileInfo(from).absoluteFilePath().compare(QFileInfo(to).absoluteFilePath(),
                                                           Qt::CaseInsensitive) == 0)
                return false;
            if (started) started();
            return true;  // the backup already is a second name of the installed file
        }
    }
    if (started) started();
    if (!::DeleteFileW(Wide(to).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (::CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr)) return true;
    bool copied = false;
    {
        const Handle target(::CreateFileW(Wide(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!target.valid()) return false;
        copied = CopyContents(source.get(), target.get(), cancel);
    }
    if (!copied) ::DeleteFileW(Wide(to).c_str());
    return copied;
}

void StartWriteBack(int, long long, std::size_t) {}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Create(const QString& destination) {
    Discard();
    const QFileInfo target(destination);
    if (destination.isEmpty() || target.fileName().isEmpty() || target.isDir()) return false;
    destination_ = destination;
    RemoveLeftovers(destination_);
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        namedPath_ = HiddenSibling(destination_);
        // Others may read it, never delete it: that tells the next run's clean-up this one is at work.
        const HANDLE file =
            ::CreateFileW(Wide(namedPath_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            namedPath_.clear();
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            ::CloseHandle(file);
            ::DeleteFileW(Wide(namedPath_).c_str());
            namedPath_.clear();
            return false;
        }
    }
    return fd_ >= 0;
}

std::int64_t StagedFile::FreeSpace() const {
    ULARGE_INTEGER available{};
    if (fd_ < 0 ||
        !::GetDiskFreeSpaceExW(Wide(QFileInfo(namedPath_).path()).c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

bool StagedFile::Seal() {
    if (fd_ < 0) return false;
    if (!sealed_) sealed_ = ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))) != FALSE;
    return sealed_;
}

bool StagedFile::Commit() {
    destinationInUse_ = false;
    if (!Seal()) return false;
    // Closed first: the new file is complete, and a file held open cannot take the other's name.
    ::_close(fd_);
    fd_ = -1;
    const bool installed = MoveInPlace(namedPath_, destination_);
    if (installed) {
        namedPath_.clear();
    } else {
        const DWORD error = ::GetLastError();
        destinationInUse_ = InUse(error) || error == ERROR_ACCESS_DENIED;
    }
    Discard();
    return installed;
}

void StagedFile::Discard() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    if (!namedPath_.isEmpty()) ::DeleteFileW(Wide(namedPath_).c_str());
    namedPath_.clear();
    sealed_ = false;
}

bool RestoreBackup(const QString& backup, const QString& destination) {
    // The very file: a second name beside the destination, renamed over it.
    const QString sibling = HiddenSibling(destination);
    if (::CreateHardLinkW(Wide(sibling).c_str(), Wide(backup).c_str(), nullptr)) {
        if (MoveInPlace(sibling, destination)) return true;
        ::DeleteFileW(Wide(sibling).c_str());
    }
    const Handle source(OpenExisting(backup, GENERIC_READ));
    if (!source.valid()) return false;
    StagedFile staged;
    const std::atomic<bool> never{false};
    return staged.Create(destination) &&
           CopyContents(source.get(), reinterpret_cast<HANDLE>(::_get_osfhandle(staged.fd())), never) &&
           staged.Commit();
}
