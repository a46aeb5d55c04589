#pragma once
// Writing a finished picture in one step.

#include <string>

namespace koeplot {

// Writes `bytes` to a temporary file beside `path` and renames it over `path` (AtomicFile:
// a link is followed, a device or pipe written in place), so the path holds either its
// earlier content or the whole new file. False, with a reason in *error, when the file
// could not be written; no temporary is left behind.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace koeplot
