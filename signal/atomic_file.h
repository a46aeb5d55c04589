#pragma once
// Files replaced in one step: written beside the target under a temporary name and
// renamed over it only when complete, so a failed or interrupted write never leaves a
// partial file and an earlier file at the path survives a failure unchanged.

#include <string>
#include <string_view>

// Creates an empty file beside `path` with mkstemp (O_EXCL) and returns its descriptor, or
// -1 with errno set. The usual name is "<path>.tmp.XXXXXX"; when that name is too long for
// the file system, ".koe.XXXXXX" in the same directory. The file gets mode 0666 less the
// umask. `tmpPath` receives the name.
int spCreateTemporaryBeside(const std::string& path, std::string& tmpPath);

// Writes `data` to `path` atomically (temporary file, fsync, rename). True on success; on
// failure false with the reason (strerror text) in `*reason`, nothing at `path` changed
// and no temporary file left.
bool spWriteFileAtomically(const std::string& path, std::string_view data, std::string* reason);
