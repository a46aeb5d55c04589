// Writes the seed corpora of two fuzz targets from the example voicebank:
//   <out>/seeds_render/          a few of its analysis files, cut to their first frames and
//                                to every 16th bin, as they are and re-encoded;
//   <out>/seeds_voicebank_table/ its oto.ini and a few lines of it.
// Usage: koe-fuzz-seeds VOICEBANK_DIR OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "stf/stf_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kFrames = 80;    // enough for the fuzzed song's notes
constexpr int32_t kBinStep = 16;   // 513 bins become 33

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first kFrames frames of a data chunk, keeping every kBinStep-th value of a row.
void cut(stf::DataChunk& d) {
    const int32_t frames = d.frames < kFrames ? d.frames : kFrames;
    const int32_t order = d.order > 1 ? (d.order - 1) / kBinStep + 1 : d.order;
    std::vector<double> values;
    for (int32_t r = 0; r < frames; ++r)
        for (int32_t c = 0; c < order; ++c) {
            const size_t step = d.order > 1 ? kBinStep : 1;
            const size_t at = static_cast<size_t>(r) * d.order + static_cast<size_t>(c) * step;
            values.push_back(at < d.values.size() ? d.values[at] : 0.0);
        }
    d.frames = frames;
    d.order = order;
    d.values = std::move(values);
}

bool writeCut(const fs::path& from, const fs::path& dir, const std::string& name) {
    stf::File file;
    std::string error;
    if (!stf::decode(readAll(from), &file, &error)) {
        std::fprintf(stderr, "koe-fuzz-seeds: %s: %s\n", from.c_str(), error.c_str());
        return false;
    }
    for (stf::Chunk& c : file.chunks)
        if (!c.isText && !c.isRaw) cut(c.data);
    bool ok = stf::write(file, (dir / (name + ".stf")).string(), &error);
    // The same analysis big-endian with 16-bit samples (weights chosen to keep precision),
    // declared at 8 kHz: the synthesis of the fuzzed song is then cheaper.
    file.order = stf::ByteOrder::Big;
    file.samplingFrequency = 8000;
    for (stf::Chunk& c : file.chunks) {
        if (c.isText || c.isRaw) continue;
        c.data.bits = 16;
        c.data.weight = c.data.id == "F0  " ? 0.05 : 100.0;
    }
    ok = stf::write(file, (dir / (name + "_be16.stf")).string(), &error) && ok;
    if (!ok) std::fprintf(stderr, "koe-fuzz-seeds: %s\n", error.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: koe-fuzz-seeds VOICEBANK_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path bank = argv[1], out = argv[2];
    const fs::path render = out / "seeds_render", table = out / "seeds_voicebank_table";
    std::error_code ec;
    fs::create_directories(render, ec);
    fs::create_directories(table, ec);

    int failures = 0;
    for (const char* lyric : {"a", "ka", "ga"}) {
        if (!writeCut(bank / (std::string(lyric) + ".stf"), render, lyric)) ++failures;
    }

    const std::vector<uint8_t> oto = readAll(bank / "oto.ini");
    if (oto.empty()) ++failures;
    std::ofstream(table / "example_oto.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(oto.data()), static_cast<std::streamsize>(oto.size()));
    // A few lines on their own, one with CR LF ends.
    std::istringstream lines(std::string(oto.begin(), oto.end()));
    std::string line, firstLines;
    for (int i = 0; i < 3 && std::getline(lines, line); ++i) firstLines += line + "\r\n";
    std::ofstream(table / "three_lines_crlf.ini", std::ios::binary) << firstLines;
    return failures == 0 ? 0 : 1;
}
