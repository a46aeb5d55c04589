// Whole-render benchmark: reads a song, assembles its frames, synthesises and writes it,
// printing the time of each stage, the real-time factor and the peak resident memory.
//
//   bench_render [SONG [VOICEBANK_PARENT_DIR]]
//
// Defaults: the three-minute example song, rendered from <build>/examples (where the
// example voicebank is generated), as `make bench` runs it.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "signal/printer.h"
#include "signal/random.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string song = argc > 1 ? argv[1] : std::string(KOE_SOURCE_DIR) + "/examples/long_song.txt";
    const std::string dir = argc > 2 ? argv[2] : std::string(KOE_BINARY_DIR) + "/examples";
    char outTemplate[] = "/tmp/koe-bench-XXXXXX";
    if (mkdtemp(outTemplate) == nullptr || chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "bench_render: cannot prepare %s\n", dir.c_str());
        return 1;
    }
    const std::string out = std::string(outTemplate) + "/song.wav";
    FILE* quiet = std::fopen("/dev/null", "w");
    setProgressStream(quiet);
    spSetPrinterStream(quiet);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the sequence reader's messages
    randomSeed(1);

    const auto t0 = std::chrono::steady_clock::now();
    RenderJob job;
    bool ok = setUpEngine(job, song);
    const auto t1 = std::chrono::steady_clock::now();
    ok = ok && assembleSong(job);
    const auto t2 = std::chrono::steady_clock::now();
    ok = ok && synthesizeSong(job);
    const auto t3 = std::chrono::steady_clock::now();
    ok = ok && writeSong(job, out);
    const auto t4 = std::chrono::steady_clock::now();
    if (!ok) {
        std::fprintf(stderr, "bench_render: rendering %s failed\n", song.c_str());
        return 1;
    }
    int32_t samples = 0;
    straightSynthGetSignal(job.synth, &samples);
    const double audio = samples / job.config->params.samplingFrequency;
    const double total = seconds(t0, t4);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::fprintf(stderr, "song               %s\n", song.c_str());
    std::fprintf(stderr, "audio              %.1f s (%d frames)\n", audio, job.lastFrame + 500);
    std::fprintf(stderr, "read               %.3f s\n", seconds(t0, t1));
    std::fprintf(stderr, "assembly           %.3f s\n", seconds(t1, t2));
    std::fprintf(stderr, "synthesis          %.3f s\n", seconds(t2, t3));
    std::fprintf(stderr, "write              %.3f s\n", seconds(t3, t4));
    std::fprintf(stderr, "total              %.3f s\n", total);
    std::fprintf(stderr, "real-time factor   %.4f (target <= 0.04)\n", total / audio);
    std::fprintf(stderr, "peak resident      %.0f MB\n", usage.ru_maxrss / 1024.0);
    std::remove(out.c_str());
    rmdir(outTemplate);
    return 0;
}
