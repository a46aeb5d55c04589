// Writes a handful of small analysis files into the directory given as the argument:
// the seed corpus of the analysis-file fuzz target.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stf/stf_writer.h"

namespace {

// Values rise by 0.25 per row and 0.125 per column: with base 0.5 and 3 columns, row 1 is 0.75,
// 0.875, 1.0.
std::vector<std::vector<double>> rows(int n, int cols, double base) {
    std::vector<std::vector<double>> m(n, std::vector<double>(cols));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < cols; ++c) m[r][c] = base + 0.25 * r + 0.125 * c;
    return m;
}

// Callers rely on the chunk order F0, AP, spectrogram, since main inserts and swaps chunks by
// index.
stf::File analysis(stf::ByteOrder order, int16_t bits, double weight, double apShiftMs) {
    stf::File f;
    f.order = order;
    f.chunks.push_back(stf::f0Chunk({0, 180, 185, 190, 0, 0}, 1.0, 16, bits, weight));
    // F0 covers 6 frames of 1 ms, so a coarser AP needs fewer rows: a 5 ms shift has frames at 0
    // and 5 ms, hence 2. The same count fits shifts of 3 and 4 ms.
    const int apRows = apShiftMs == 1.0 ? 6 : 2;
    f.chunks.push_back(stf::dataChunk("AP  ", rows(apRows, 3, 0.5), apShiftMs, 16, bits, weight));
    // 9 columns are the bins of a 16-point transform, 16 / 2 + 1.
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rows(6, 9, 2.0), 1.0, 16, bits, weight));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: koe-stf-seeds DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    std::vector<std::pair<std::string, stf::File>> seeds;
    // Has to stay first: the cut file below is made from seeds[0].
    seeds.emplace_back("le64", analysis(stf::ByteOrder::Little, 64, 1.0, 1.0));
    seeds.emplace_back("be16w2", analysis(stf::ByteOrder::Big, 16, 2.0, 3.0));
    seeds.emplace_back("le24", analysis(stf::ByteOrder::Little, 24, 1000.0, 1.0));
    seeds.emplace_back("be32", analysis(stf::ByteOrder::Big, 32, 100.0, 5.0));
    seeds.emplace_back("le33", analysis(stf::ByteOrder::Little, 33, 0.5, 1.0));

    stf::File texts = analysis(stf::ByteOrder::Little, 64, 1.0, 5.0);
    stf::Chunk t;
    t.isText = true;
    t.text.id = "CHKL";
    t.text.text = "check";
    texts.chunks.insert(texts.chunks.begin(), t);
    t.text.id = "NXFL";
    t.text.text = "next";
    texts.chunks.insert(texts.chunks.begin() + 1, t);
    stf::Chunk raw;
    raw.isRaw = true;
    raw.rawId = "XTRA";
    raw.rawSize = 2;
    raw.rawBytes = {1, 2};
    // Index 3 falls after both texts and F0, giving CHKL, NXFL, F0, XTRA, AP, spectrogram.
    texts.chunks.insert(texts.chunks.begin() + 3, raw);
    seeds.emplace_back("texts", texts);

    // AP before F0, so its row count comes from the two frame periods.
    stf::File apFirst = analysis(stf::ByteOrder::Big, 64, 2.5, 4.0);
    std::swap(apFirst.chunks[0], apFirst.chunks[1]);
    seeds.emplace_back("apfirst", apFirst);

    int failures = 0;
    // A failed write is counted and the remaining seeds are still tried.
    for (const auto& [name, file] : seeds) {
        std::string error;
        if (!stf::write(file, (dir / (name + ".stf")).string(), &error)) {
            std::fprintf(stderr, "koe-stf-seeds: %s\n", error.c_str());
            ++failures;
        }
    }
    // A file cut inside its spectrogram.
    std::vector<uint8_t> cut = stf::encode(seeds[0].second);
    // The spectrogram comes last with 6 * 9 * 8 = 432 sample bytes. Dropping 100 leaves 332, which
    // is 41 whole samples and half of another, while its header still announces 432.
    cut.resize(cut.size() - 100);
    if (FILE* f = std::fopen((dir / "cut.stf").string().c_str(), "wb")) {
        std::fwrite(cut.data(), 1, cut.size(), f);
        std::fclose(f);
    } else {
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
