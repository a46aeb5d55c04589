// The score importer on arbitrary MusicXML text: never crashes, hangs or exhausts memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/importer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koe_import::ImportResult result;
    std::string error;
    koe_import::importScore(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.musicxml", {}, &result,
                            &error);
    return 0;
}
