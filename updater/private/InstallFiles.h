#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// File steps of an update that must never leave the installed file damaged. InstallFiles.cpp
// does them on POSIX systems, InstallFilesWindows.cpp on Windows.

enum class DestinationAccess {
    Absent,    // nothing there yet: a first installation
    Writable,  // an installed file this process may replace
    Locked,    // read-only, in use, another user's, or not a file: never replaced
};

// Whether the installed file may be updated, decided before anything is fetched. A file with
// no write permission at all counts as read-only even for root, as it does for the start-up
// fingerprint.
DestinationAccess InspectDestination(const QString& destination);

// Saves `from` as `to` ("fwl.tmp"), calling `started` first: as a second name of the same file
// where the file system allows (the installed file is only ever replaced, never changed in
// place, so that name keeps its bytes), as a copy otherwise. A `to` that already is a second
// name of `from` is kept as it is. False, with `to` removed, when the copy fails or `cancel`
// is set; false without touching anything when `from` can't be opened for reading and writing
// or both name the same entry.
bool MakeBackup(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void()>& started = {});

// Starts writing `length` bytes at `offset` of the file to the disk without waiting, where the
// system can, so that the flush before installation has little left.
void StartWriteBack(int fd, long long offset, std::size_t length);

// A new file taking shape beside its destination, invisible until Commit: on Linux an unnamed
// file (O_TMPFILE), so not even a killed process leaves it behind; elsewhere a hidden name that
// Discard and the destructor remove, and that the next run removes when a killed run left it.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Opens the new file in the destination's folder. False when the folder is missing or not
    // writable.
    bool Create(const QString& destination);
    int fd() const { return fd_; }
    // The bytes still free to this user on the new file's disk, or -1 when unknown.
    std::int64_t FreeSpace() const;
    // Gives the new file the original's owner (where this process may), group and permissions,
    // and makes its bytes durable. May take long; Commit does it when it was not done.
    bool Seal();
    // Puts the new file in the destination's place in one rename, and makes the rename durable:
    // any reader, and the disk after a power cut, has the old file or the new one, whole.
    // False leaves the destination as it was.
    bool Commit();
    // After a failed Commit: whether the destination refused to be replaced (on Windows: open
    // in another program, such as the game running, or read-only).
    bool DestinationInUse() const { return destinationInUse_; }
    void Discard();

private:
    QString destination_;
    QString namedPath_;  // only when the file system has no unnamed files
    int fd_ = -1;
    bool sealed_ = false;
    bool destinationInUse_ = false;
    bool replacing_ = false;  // a file exists at the destination; it lends its owner and mode
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
    std::uint32_t mode_ = 0;
};

// Puts `backup` in the destination's place atomically: the very file where it can, so that
// nothing is copied, a copy otherwise.
bool RestoreBackup(const QString& backup, const QString& destination);
