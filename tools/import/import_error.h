#pragma once
// The failure the readers raise inside the import library. It never leaves the library:
// importScore (importer.h) turns it into its error text.

#include <stdexcept>
#include <string>

namespace koe_import {

// `what()` is a one-line English message naming the place in the source ("measure 3:
// divisions of 0"); the importer puts the file name in front.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace koe_import
