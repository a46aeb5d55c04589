#include "stf/stf_read.h"

#include <fstream>
#include <vector>

#include "signal/file_problem.h"
#include "signal/reading_scope.h"
#include "signal/input_file.h"

namespace stf {

bool read(const std::string& path, File* file, std::string* message) {
    if (!spAdmitInput(path)) {
        *message = "cannot read " + path + ": " + spReadProblem(path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *message = "cannot open " + path;
        return false;
    }
    // Read through the stream, which turns a failing read (a directory, an I/O error) into
    // its bad bit instead of an exception.
    ReadingScope reading(path);
    std::vector<uint8_t> bytes;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (!in) break;
    }
    if (in.bad()) {
        const std::string why = spReadProblem(path);
        *message = "cannot read " + path + ": " + (why.empty() ? "read error" : why);
        return false;
    }
    std::string error;
    if (!decode(bytes, file, &error)) {
        *message = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace stf
