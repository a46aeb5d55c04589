/*
 * Sorts paths by what stat reports and keeps a process-wide set of the regular files admitted for
 * reading. spAdmitInput fills the set and the two queries look in it, so a file counts as an input
 * only once admitted. Both sides use stat, which follows links, so another name for the same file
 * matches.
 */
#include "signal/input_file.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <utility>

namespace {

constexpr const char* kStandardInput = "/dev/stdin";

using Identity = std::pair<unsigned long long, unsigned long long>;  // device, inode

// Held around each use of inputs(), which hands out the shared set itself.
std::mutex gMutex;
std::set<Identity>& inputs() {
    static std::set<Identity> set;
    return set;
}

// Null means no refusal; regular files and directories both get it.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

}  // namespace

std::string spInputRefusal(const std::string& path) {
    if (path == kStandardInput) return std::string();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    const char* kind = kindOf(st.st_mode);
    return kind == nullptr ? std::string() : std::string("not a regular file (") + kind + ")";
}

bool spAdmitInput(const std::string& path) {
    // Standard input, named so by a program given "-": read as it comes.
    if (path == kStandardInput) return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true;
    if (kindOf(st.st_mode) != nullptr) return false;
    if (S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> lock(gMutex);
        inputs().insert({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
    }
    return true;
}

bool spIsInputFile(unsigned long long device, unsigned long long inode) {
    std::lock_guard<std::mutex> lock(gMutex);
    return inputs().count({device, inode}) != 0;
}

// Must not hold gMutex here: spIsInputFile locks it, and std::mutex is not recursive.
bool spIsInputPath(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           spIsInputFile(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}
