/*
 * Probes a path by opening it read-only and then examining the open descriptor, since opening a
 * directory this way succeeds too.
 */
#include "signal/file_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string spReadProblem(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return directory ? std::strerror(EISDIR) : std::string();
}
