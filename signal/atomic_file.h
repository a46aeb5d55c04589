#pragma once
// Replacing a file in one step. open() creates an empty temporary file beside the target
// at once (so an unwritable place is known before any work is done); the caller writes the
// new contents to fd(); commit() renames the temporary over the target. Until then the
// target is untouched, and it stays so on every failure:
//
// - The temporary is "<name>.tmp.XXXXXX" in the target's directory (".koe.XXXXXX" when
//   that name would be too long), created with O_EXCL relative to an open descriptor of
//   the directory, which is reached one component at a time, so paths of any length work.
// - A target that is a directory, or a symbolic link to one, is refused (EISDIR). A
//   symbolic link is followed to the place it names, dangling or not, as a shell
//   redirection does: the file there is replaced (or created) and the link stays.
// - A target that exists and is not a regular file (a device such as /dev/null, a pipe, a
//   socket) is opened at open() and written in place at commit(), never replaced; fd()
//   is then an anonymous temporary file that commit() copies into it.
// - commit() refuses to replace a file this run reads (an input remembered by
//   spAdmitInput, signal/input_file.h, under any name or link): error() is then
//   kErrorTargetIsInput and the file stays as it was.
// - commit() gives the new file the replaced file's permission bits and, where the
//   process may, its owner and group (set-user-ID and set-group-ID bits only when the
//   owner, respectively group, was kept); a new target gets 0666 less the umask. Other
//   names of the replaced file (hard links) keep the old contents.
// - The temporary is removed by abandon(), by the destructor, at exit() (which the
//   engine's failed-allocation path calls), and when SIGINT, SIGTERM, SIGHUP or SIGXFSZ
//   arrives: an async-signal-safe handler removes every open temporary of the process and
//   then lets the signal take its default action, so the exit status is the signal's. The
//   handler is installed only for signals whose disposition is the default (an ignored
//   SIGHUP under nohup stays ignored). SIGKILL cannot be caught: it leaves the temporary.
// At most 64 files may be open at once in a process.
//
// Not thread-safe per object; different objects may be used from different threads.

#include <string>

// error() of a commit refused because the target is an input of this run; no errno value.
inline constexpr int kErrorTargetIsInput = -2;

// The words for an error() value: the system's (strerror), or "it is also an input of
// this run" for kErrorTargetIsInput.
std::string atomicFileErrorText(int error);

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();  // abandons an uncommitted file
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Prepares to replace `path` (not empty). True when the temporary exists and fd() may be
    // written; false, with error() set to the errno of the failure, when the place cannot
    // be written (nothing is then left behind). An open file is abandoned first.
    bool open(const std::string& path);

    // Prepares to write to the open descriptor `target` (standard output for a path of
    // "-"), which this object then owns and closes: the contents go to an anonymous
    // temporary file and are copied to `target` at commit(), so a pipe receives a
    // complete file or nothing. `name` is what path() reports. False, with error() set,
    // when `target` is not open or no temporary can be made (`target` is closed then).
    bool openDescriptor(int target, const std::string& name);

    // The descriptor to write the new contents to: an empty, seekable regular file, owned by
    // this object (do not close it). -1 when not open.
    int fd() const { return fd_; }

    // Flushes the contents to disk, copies the replaced file's mode and owner and renames
    // the temporary over the target (or copies the contents into a device or pipe). True
    // when the target now holds the new contents; false, with error() set, when not (the
    // target is then as it was, the temporary removed). The object is closed either way.
    bool commit();

    // As commit(), but only when nothing is at the target's name then: a file or link that
    // is there (put there after open(), even) is kept, and the result is false with
    // error() EEXIST, the temporary removed. Devices and pipes always exist (EEXIST).
    bool commitIfAbsent();

    // Removes the temporary and closes the object; the target stays as it was.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    // The path given to open().
    const std::string& path() const { return path_; }
    // The errno of the last failure of open() or commit() (0 when none).
    int error() const { return error_; }

private:
    bool fail(int error);
    void close();

    std::string path_;
    int dirFd_ = -1;      // the target's directory
    std::string name_;    // the target's name in it, after following links
    std::string tmpName_; // the temporary's name in it; empty when writing in place
    int fd_ = -1;         // the temporary
    int targetFd_ = -1;   // a device or pipe written in place
    int slot_ = -1;       // entry in the table the signal handler clears
    int error_ = 0;
};
