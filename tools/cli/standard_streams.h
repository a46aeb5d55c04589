#pragma once
// "-" on the command line: standard input where a file is read, standard output where one
// is written.

#include <string>

namespace koecli {

// The path to open for an output argument: "/dev/stdout" for "-", which AtomicFile writes
// in place when it is a pipe or a device (the file is put together first, so a reader
// gets all of it or nothing); any other argument as it is.
std::string outputPath(const std::string& argument);

// True for "-".
bool isStandardStream(const std::string& argument);

// The path to read for an input argument. For "-", standard input is copied into a
// temporary file (in TMPDIR, else /tmp; removed when the program exits), whose name ends
// in `suffix`, so that readers that seek or look at the name work on it; *error gets the
// reason and "" is returned when that fails. Any other argument is returned as it is.
std::string inputPath(const std::string& argument, const std::string& suffix, std::string* error);

}  // namespace koecli
