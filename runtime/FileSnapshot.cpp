/*
 * Keeps a file's bytes, or the fact that it was missing, so that it can later be rewritten through
 * the save status or removed again, under the caller's data lock.
 */
#include "runtime/FileSnapshot.h"

#include "platform/Platform.h"
#include "runtime/SaveStatus.h"

#include <cerrno>

#include <unistd.h>

FileSnapshot FileSnapshot::take(const std::string& path) {
    FileSnapshot snapshot;
    snapshot.existed = platform::readWholeFile(path, snapshot.bytes);
    return snapshot;
}

bool FileSnapshot::putBack(SaveStatus& status, std::mutex& dataLock, const std::string& path) const {
    if (existed) return status.saveUnder(dataLock, path, [this] { return bytes; });
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(dataLock);
        // A file that is already gone (ENOENT) counts as put back; any other unlink error is
        // recorded in status.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) error = errno;
    }
    return status.record(error == 0, error);
}
