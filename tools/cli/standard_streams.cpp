/*
 * Maps the argument "-" to a path that can be opened: the standard output device, or a temporary
 * file filled from standard input. inputPath reads standard input to its end before it returns, so
 * the file it names is complete. The files it creates go into one list for the whole process,
 * which an exit handler unlinks.
 */
#include "cli/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace koecli {

namespace {

// The copies of standard input made so far, removed at exit.
std::vector<std::string>& copies() {
    static std::vector<std::string> list;
    return list;
}

void removeCopies() {
    for (const std::string& path : copies()) unlink(path.c_str());
}

// Writes all of `size` bytes; false with errno set.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool isStandardStream(const std::string& argument) { return argument == "-"; }

std::string outputPath(const std::string& argument) {
    return isStandardStream(argument) ? std::string("/dev/stdout") : argument;
}

std::string inputPath(const std::string& argument, const std::string& suffix, std::string* error) {
    if (!isStandardStream(argument)) return argument;
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/koe-stdin-XXXXXX" + suffix;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemps replaces the X's in place, hence the writable copy of the name; the suffix length
    // tells it where they end.
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        *error = "cannot copy standard input: " + std::string(std::strerror(errno));
        return "";
    }
    path = name.data();
    // Calling copies() here builds the list before the handler is registered. Exit work runs in
    // reverse order, so removeCopies still finds the list alive. It is empty only the first time,
    // so one handler is registered.
    if (copies().empty()) std::atexit(removeCopies);
    // Listed before anything is copied, so that a failed copy is removed too.
    copies().push_back(path);
    // 64 KiB reads: a score or an analysis is read once, whole.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(fd, buffer, static_cast<size_t>(n))) {
            *error = "cannot copy standard input: " + std::string(std::strerror(errno));
            close(fd);
            return "";
        }
    }
    if (close(fd) != 0) {
        *error = "cannot copy standard input: " + std::string(std::strerror(errno));
        return "";
    }
    return path;
}

}  // namespace koecli
