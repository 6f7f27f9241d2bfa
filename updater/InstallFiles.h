#pragma once

#include <QString>

#include <atomic>
#include <functional>

// File steps of an update that must never leave the installed file damaged.

// Copies `from` over `to` ("fwl.tmp"), calling `started` once both are open: `from` must open
// for reading and writing, as the installed file must; `to` is created or truncated. False,
// with `to` removed, when the copy fails or `cancel` is set; false without touching anything
// when either can't be opened or both name the same file.
bool MakeBackup(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void()>& started = {});

// A new file taking shape beside its destination, invisible until Commit: on Linux an unnamed
// file (O_TMPFILE), so not even a killed process leaves it behind; elsewhere a hidden name that
// Discard and the destructor remove.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Opens the new file in the destination's folder, with the destination's permissions when
    // it exists. False when the folder is missing or not writable.
    bool Create(const QString& destination);
    int fd() const { return fd_; }
    // A name under which the new file can be opened while staged.
    QString readablePath() const;
    // Puts the new file in the destination's place in one rename: any reader sees the old file
    // or the new one, whole. False leaves the destination as it was.
    bool Commit();
    void Discard();

private:
    QString destination_;
    QString namedPath_;  // only when the file system has no unnamed files
    int fd_ = -1;
    int finalMode_ = -1;  // applied at Commit, so a read-only original still stages writable
};

// Puts a copy of `backup` in the destination's place atomically.
bool RestoreBackup(const QString& backup, const QString& destination);
