#pragma once
// Compressed MusicXML (.mxl): a zip container whose META-INF/container.xml names the root
// file, the MusicXML score itself.

#include <string>
#include <string_view>

namespace koe_import {

// The bytes of the container's root file (allocated by the call). Throws ImportError when
// the data is not a zip, has no container.xml, names no root file or one the zip lacks,
// or the root file is absurdly large (over 256 MiB uncompressed).
std::string readMxlRootFile(std::string_view zipData);

}  // namespace koe_import
