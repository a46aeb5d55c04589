#include "voicebank/shared_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace {

struct Cursor {
    int fd;
    off64_t at;
};

ssize_t readAt(void* cookie, char* buffer, size_t size) {
    auto* c = static_cast<Cursor*>(cookie);
    for (;;) {
        const ssize_t n = pread(c->fd, buffer, size, c->at);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) c->at += n;
        return n;
    }
}

int seekTo(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<Cursor*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = c->at;
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (fstat(c->fd, &st) != 0) return -1;
        base = st.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    const off64_t target = base + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    c->at = *offset = target;
    return 0;
}

int closeCursor(void* cookie) {
    delete static_cast<Cursor*>(cookie);
    return 0;
}

}  // namespace

FILE* openSharedFile(int fd) {
    if (fd < 0) return nullptr;
    auto* c = new (std::nothrow) Cursor{fd, 0};
    if (c == nullptr) return nullptr;
    const cookie_io_functions_t io{readAt, nullptr, seekTo, closeCursor};
    FILE* f = fopencookie(c, "rb", io);
    if (f == nullptr) delete c;
    return f;
}
