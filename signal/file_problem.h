#pragma once
// Why a file cannot be read, in words, for messages that name the file.

#include <string>

// The system's reason why `path` cannot be opened and read as a file, such as
// "No such file or directory", "Permission denied" or "Is a directory", or
// "not a regular file (a pipe)" for what spAdmitInput refuses (signal/input_file.h; such
// a file is not opened); empty when it opens and is not a directory (the problem then lies
// in its contents).
std::string spReadProblem(const std::string& path);
