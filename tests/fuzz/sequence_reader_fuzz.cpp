// Sequence reader and voicebank table on arbitrary bytes. The input is a sequence file, a
// NUL byte and an oto.ini, written to a private directory; the console answers name that
// table and a tempo, so every stage (lines, blocks, fallbacks, questions, note timing) is
// reached. The working directory is left alone (libFuzzer keeps relative corpus paths).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_reader.h"

namespace {

// The private directory, removed when the fuzzer exits.
struct WorkDir {
    WorkDir() : path(std::filesystem::temp_directory_path() / ("koe-fuzz-sequence-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

const std::filesystem::path& workDir() {
    static const WorkDir dir;
    return dir.path;
}

void writeFile(const char* name, std::string_view bytes) {
    std::ofstream(workDir() / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    writeFile("song.txt", input.substr(0, split));
    writeFile("oto.ini", split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

    SequenceModel model;
    std::istringstream console((workDir() / "oto.ini").string() + "\n120\n");
    std::ostringstream out;
    if (readSequence(model, (workDir() / "song.txt").string(), 1.0, console, out)) {
        const NoteManager& notes = *model.noteList();
        // The render's lookups, ascending over a stretch of the song.
        for (int32_t f = -100; f < 2000; ++f) notes.noteAtFrame(f);
        notes.noteAtFrame(model.lastFrame);
    }
    return 0;
}
