/*
 * Writes a byte string to a path through AtomicFile: open, write until every byte is taken, then
 * commit, with any return before the commit leaving the path as it was.
 */
#include "plot/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signal/atomic_file.h"

namespace koeplot {

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    AtomicFile file;
    if (!file.open(path)) {
        *error = "cannot write " + path + ": " + std::strerror(file.error());
        return false;
    }
    size_t done = 0;
    // write() may take fewer bytes than offered, so each pass resumes at done; an empty string
    // skips the loop and commits an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            return false;  // the destructor removes the temporary
        }
        done += static_cast<size_t>(n);
    }
    if (!file.commit()) {
        *error = "cannot write " + path + ": " + atomicFileErrorText(file.error());
        return false;
    }
    return true;
}

}  // namespace koeplot
