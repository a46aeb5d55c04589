/*
 * Finds why a path cannot be read by trying it: the refusal check first, then a real open.
 */
#include "signal/file_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signal/input_file.h"

std::string spReadProblem(const std::string& path) {
    // A pipe, device or socket is not opened: that could block.
    if (std::string refused = spInputRefusal(path); !refused.empty()) return refused;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    // Opening a directory with O_RDONLY succeeds, so only its type reveals it.
    const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return directory ? std::strerror(EISDIR) : std::string();
}
