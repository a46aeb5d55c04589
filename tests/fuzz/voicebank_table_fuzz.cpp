// loadVoicebankTable on arbitrary bytes written to a file, then a look-up of every name it
// produced and of a few names it may lack; every entry found must carry the name asked for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "voicebank/voicebank_table.h"

namespace {

const std::string& tablePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("koe-fuzz-oto-" + std::to_string(::getpid()) + ".ini")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream f(tablePath(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (!loadVoicebankTable(tablePath())) std::abort();  // the file exists and is readable
    std::vector<std::string> names;
    for (const OtoEntry& e : VoicebankTable::instance().entries()) names.push_back(e.name);
    names.insert(names.end(), {"", "a", "a ", "\x82\xa0"});
    for (const std::string& name : names) {
        const OtoEntry* e = findVoice(name);
        if (e != nullptr && e->name != name) std::abort();
    }
    return 0;
}
