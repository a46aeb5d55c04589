/*
 * Writes a block of bytes to a path through an AtomicFile by opening, writing and committing in
 * that order, each step returning false with a reason in `why` when it fails.
 */
#include "analyze/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace analysis {
namespace {

bool fail(std::string* why, const std::string& what, int error) {
    if (why != nullptr) *why = what + ": " + atomicFileErrorText(error);
    return false;
}

}  // namespace

bool openOutput(AtomicFile& file, const std::string& path, std::string* why) {
    return file.open(path) || fail(why, "cannot create " + path, file.error());
}

bool writeOutput(AtomicFile& file, const void* data, size_t size, std::string* why) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(file.fd(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before abandon(), which could change errno; a write of 0 bytes sets no errno,
            // so EIO is reported.
            const int error = n < 0 ? errno : EIO;
            file.abandon();
            return fail(why, "cannot write " + file.path(), error);
        }
        // write() may take only part: 4096 of 10000 bytes leaves 5904 to send.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool commitOutput(AtomicFile& file, bool replace, std::string* why) {
    const std::string path = file.path();
    return (replace ? file.commit() : file.commitIfAbsent()) || fail(why, "cannot create " + path, file.error());
}

// The && chain stops at the first failure, so commitOutput runs only once every byte is written.
bool writeOutputFile(const std::string& path, const void* data, size_t size, bool replace, std::string* why) {
    AtomicFile file;
    return openOutput(file, path, why) && writeOutput(file, data, size, why) && commitOutput(file, replace, why);
}

}  // namespace analysis
