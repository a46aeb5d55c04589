#pragma once
// Output files that appear whole or not at all, under names nobody can have planted.
//
// The bytes go to a fresh temporary file in the target's directory, created under a
// random name with O_CREAT | O_EXCL | O_NOFOLLOW relative to the open directory (a file
// or link already at that name makes the creation fail, and another name is tried), and
// the temporary is then renamed over the target. Each process uses its own random names,
// so concurrent runs into one directory never meet at a temporary. Temporaries that are
// still open when SIGINT, SIGTERM or SIGHUP ends the process are removed by the handler
// that removeTemporariesOnSignals() installs.

#include <cstddef>
#include <cstdint>
#include <string>

namespace analysis {

// Random bits for the temporary names; null means the system's generator.
using NameRandom = uint64_t (*)();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary for `path`, whose directory must exist. False with a reason
    // in *why (the directory cannot be opened or written, too many temporaries open).
    bool create(const std::string& path, std::string* why, NameRandom random = nullptr);
    // Appends `size` bytes. False with a reason.
    bool write(const void* data, size_t size, std::string* why);
    // Closes the temporary and renames it to the path given to create(). With `replace`
    // whatever is at the path is replaced (a link there is replaced, never followed);
    // without it the rename happens only when nothing is there, and otherwise fails
    // with errno EEXIST's reason. On failure the temporary is removed.
    bool commit(bool replace, std::string* why);
    // Removes the temporary, if any.
    void discard();

    // The temporary's name inside the target's directory (empty when none is open).
    const std::string& temporaryName() const { return tmpName_; }

private:
    int dirFd_ = -1;
    int fd_ = -1;
    int slot_ = -1;  // entry of the signal handler's list
    std::string target_;   // the path given to create()
    std::string base_;     // its last component
    std::string tmpName_;
};

// Installs, once per process, handlers for SIGINT, SIGTERM and SIGHUP (those not ignored)
// that remove every open temporary and then end the process by the same signal.
void removeTemporariesOnSignals();

// `size` bytes written to `path` through an OutputFile (see commit() for `replace`).
bool writeOutputFile(const std::string& path, const void* data, size_t size, bool replace, std::string* why);

}  // namespace analysis
