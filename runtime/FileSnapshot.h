// FileSnapshot: a file as it stood (its bytes, or that there was none), so
// that a file an operation replaced and then failed on can be put back as it
// was.  Each settings file takes one when a profile restore begins
// (SettingsFile::beginRestore).
#pragma once

#include <mutex>
#include <string>

class SaveStatus;

class FileSnapshot {
public:
    // The file at path now; the caller holds the file's data lock.
    static FileSnapshot take(const std::string& path);
    // Puts the file back under dataLock: its bytes, atomically, or no file
    // where there was none.  The outcome goes to status; false on failure.
    bool putBack(SaveStatus& status, std::mutex& dataLock, const std::string& path) const;

private:
    bool existed = false;
    std::string bytes;
};
