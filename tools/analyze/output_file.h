#pragma once
// The analysis tool's outputs go through AtomicFile (signal/atomic_file.h): the contents
// go to a fresh temporary beside the target, created with O_EXCL, so nothing planted at
// that name is opened or followed, and the temporary is renamed into place; it is removed
// on failure and when SIGINT, SIGTERM or SIGHUP ends the process.

#include <cstddef>
#include <string>

#include "signal/atomic_file.h"

namespace analysis {

// Creates the temporary for `path` (its directory must exist). False with a reason.
bool openOutput(AtomicFile& file, const std::string& path, std::string* why);

// Appends `size` bytes to the open file. False with a reason.
bool writeOutput(AtomicFile& file, const void* data, size_t size, std::string* why);

// Renames the temporary into place: replacing what is there, or, without `replace`, only
// when nothing is (false with errno EEXIST's reason; what is there is kept). False with a
// reason; the temporary is gone either way.
bool commitOutput(AtomicFile& file, bool replace, std::string* why);

// The three in one.
bool writeOutputFile(const std::string& path, const void* data, size_t size, bool replace, std::string* why);

}  // namespace analysis
