#pragma once
// Reading an analysis file from disk with koe-stf's messages.

#include <string>

#include "stf/stf_writer.h"

namespace stf {

// Reads and decodes the file at `path`. False with koe-stf's message for it in *message:
// "cannot open PATH", "cannot read PATH: WHY", or "PATH: " and the reason decode gives.
bool read(const std::string& path, File* file, std::string* message);

}  // namespace stf
