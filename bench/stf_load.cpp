// Loading speed of analysis files: a 2-second analysis (2000 frames, 513 columns of
// aperiodicity and spectrum, F0) in every sample encoding, against a plain fread of the
// same file. Prints MB/s of file bytes; best of several runs, warm page cache.

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "signal/printer.h"
#include "stf/stf_writer.h"
#include "straight/analysis_file.h"
#include "straight/records.h"

namespace {

constexpr int kFrames = 2000;
constexpr int kCols = 513;
constexpr int kRuns = 15;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Builds the same values for every encoding, so only the storage differs between rows: F0 runs
// from 100 to 299, aperiodicity from 0 down to -59 and the spectrum from 1000 to 5999.
stf::File analysis(int16_t bits, double weight) {
    std::vector<double> f0(kFrames);
    std::vector<std::vector<double>> ap(kFrames, std::vector<double>(kCols));
    std::vector<std::vector<double>> spectrum(kFrames, std::vector<double>(kCols));
    for (int i = 0; i < kFrames; ++i) {
        f0[i] = 100.0 + i % 200;
        for (int j = 0; j < kCols; ++j) {
            ap[i][j] = -(j % 60);
            spectrum[i][j] = 1000.0 + (i * 7 + j * 13) % 5000;
        }
    }
    stf::File f;
    f.chunks.push_back(stf::f0Chunk(f0, 1.0, 1024, bits, weight));
    f.chunks.push_back(stf::dataChunk("AP  ", ap, 1.0, 1024, bits, weight));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, spectrum, 1.0, 1024, bits, weight));
    return f;
}

// One fread of the whole file into a buffer kept between runs.
double bestFread(const std::string& path, size_t bytes) {
    double best = 1e9;
    // Allocated once outside the timing; the first run may still pay for touching its pages, which
    // taking the best run hides.
    std::vector<unsigned char> buffer(bytes);
    for (int r = 0; r < kRuns; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return -1;
        size_t n = std::fread(buffer.data(), 1, bytes, f);
        std::fclose(f);
        auto t1 = std::chrono::steady_clock::now();
        // A short read would make the speed look better than it is, so it ends the measurement;
        // main treats the -1 as a failure.
        if (n != bytes) return -1;
        best = std::min(best, seconds(t1 - t0));
    }
    return best;
}

double bestLoad(const std::string& path) {
    double best = 1e9;
    StraightConfigParams params;
    straightInitConfigParams(&params, kParamsVersion, kEngine2000);
    // One configuration serves all runs and is made before the clock starts, so only the loading
    // itself is measured.
    StraightConfig* config = straightConfigInitialize(&params);
    for (int r = 0; r < kRuns; ++r) {
        StraightSource* source = nullptr;
        StraightSpecgram* specgram = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        int32_t frames = loadAnalysisFile(path.c_str(), config, &source, &specgram);
        // The clock stops before the loaded source and specgram are freed, which leaves their
        // release out of the load time.
        auto t1 = std::chrono::steady_clock::now();
        straightSourceFree(source);
        straightSpecgramFree(specgram);
        // Any other frame count means the file was not loaded as written, so its time is
        // worthless.
        if (frames != kFrames) return -1;
        best = std::min(best, seconds(t1 - t0));
    }
    straightConfigFree(config);
    return best;
}

}  // namespace

int main() {
    FILE* quiet = std::fopen("/dev/null", "w");
    spSetPrinterStream(quiet);
    const std::string path = std::string(KOE_BINARY_DIR) + "/bench_stf_load.stf";
    std::printf("analysis file loading: %d frames x %d columns, F0, aperiodicity and spectrogram\n", kFrames, kCols);
    std::printf("(MB/s of file bytes; ratio = load time / fread time)\n");
    std::printf("%-16s %8s %11s %11s %7s\n", "encoding", "file MB", "fread MB/s", "load MB/s", "ratio");
    // bits is the encoding code handed to the chunk writers, not always a width: float32 is chosen
    // by 33, since 32 already means int32. The last row repeats float64 with a weight other than
    // 1.
    const struct {
        const char* name;
        int16_t bits;
        double weight;
    } encodings[] = {{"int16", 16, 1.0},   {"int24", 24, 1.0},   {"int32", 32, 1.0},
                     {"float32", 33, 1.0}, {"float64", 64, 1.0}, {"float64 w=0.3", 64, 0.3}};
    int status = 0;
    for (const auto& e : encodings) {
        std::string error;
        const stf::File file = analysis(e.bits, e.weight);
        // Each encoding overwrites the same file. A failed write ends the program, whereas a
        // failed read below only skips that row.
        if (!stf::write(file, path, &error)) {
            std::fprintf(stderr, "bench_stf_load: %s\n", error.c_str());
            return 1;
        }
        // The encoded length is what bestFread expects to find on disk and the base for both
        // speeds. The two matrices alone hold 2 * 2000 * 513 values, about 4.1 MB as int16 and
        // 16.4 MB as float64.
        const size_t bytes = stf::encode(file).size();
        // Runs before the load, so the file is already in the page cache when bestLoad opens it.
        const double plain = bestFread(path, bytes);
        const double load = bestLoad(path);
        if (plain <= 0 || load <= 0) {
            std::fprintf(stderr, "bench_stf_load: %s: read failed\n", e.name);
            status = 1;
            continue;
        }
        const double mb = static_cast<double>(bytes) / 1e6;
        // Speeds use megabytes of 10^6 bytes. The ratio is load time over fread time, so 4 ms
        // against 2 ms prints 2.00 and lower is better.
        std::printf("%-16s %8.2f %11.0f %11.0f %7.2f\n", e.name, mb, mb / plain, mb / load, load / plain);
    }
    std::remove(path.c_str());
    // The printer has to let go of the stream before it is closed, or it would be left with a
    // dangling pointer.
    spSetPrinterStream(nullptr);
    std::fclose(quiet);
    return status;
}
