#include "driver/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/allocator_settings.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "koe_version.h"
#include "sequence/messages.h"
#include "signal/atomic_file.h"
#include "signal/random.h"
#include "signal/reading_scope.h"
#include "straight/records.h"

bool parseSeed(const char* text, uint32_t* seed) {
    if (text == nullptr || seed == nullptr) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p == '\0') return false;
    // Accumulate in 64 bits and stop as soon as the value leaves the accepted range.
    constexpr int64_t kMaxPositive = 4294967295LL;
    constexpr int64_t kMaxNegative = 2147483648LL;
    int64_t value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > (negative ? kMaxNegative : kMaxPositive)) return false;
    }
    *seed = static_cast<uint32_t>(negative ? -value : value);
    return true;
}

uint32_t seedFromEnvironment() {
    uint32_t seed = 0;
    if (parseSeed(std::getenv("KOE_SEED"), &seed)) return seed;
    return static_cast<uint32_t>(getpid());
}

namespace {

constexpr const char* kUsageLine = "usage: koe SEQUENCE.txt OUTPUT.wav\n";

constexpr const char* kHelp =
    "Renders the sung part of SEQUENCE.txt into OUTPUT.wav (mono, 16-bit PCM), using the\n"
    "voicebank table (oto.ini) and analysis files (.stf) the sequence names.\n"
    "\n"
    "  koe --help      this text\n"
    "  koe --version   the version\n"
    "\n"
    "Paths inside the sequence are relative to the working directory.\n"
    "Environment: KOE_SEED=N makes the noise, and so the output, reproducible.\n"
    "Exit status: 0 when OUTPUT.wav was written, 1 when the render failed, 2 for bad arguments.\n"
    "See koe(1).\n";

}  // namespace

int runKoe(int argc, char** argv) {
    // Standard error is written a line at a time (and the progress when its figure
    // changes) instead of a write per print: the same bytes in far fewer writes. Every
    // line is out before the next begins, and the exit flushes the rest.
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    tuneAllocatorForRendering();
    // One argument is never a render, so --help and --version change nothing that worked.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageLine, stdout);
        std::fputs(kHelp, stdout);
        return kExitRendered;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("koe " KOE_VERSION "\n", stdout);
        return kExitRendered;
    }
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fputs(kUsageLine, stderr);
        return kExitBadArguments;
    }
    randomSeed(seedFromEnvironment());
    RenderJob job;
    const std::string sequencePath = argv[1];
    const std::string outputPath = argv[2];
    // The output's temporary file is made first: an unwritable output fails at once,
    // before any question is asked or anything is read.
    AtomicFile output;
    if (straightOpenSynthAudioFile(outputPath.c_str(), &output) != 1) return kExitFailed;
    if (!setUpEngine(job, sequencePath)) return kExitFailed;
    return render(job, output) ? kExitRendered : kExitFailed;
}

int reportOutOfMemory() {
    std::fflush(stdout);
    if (const char* what = spFileBeingRead()) {
        std::printf("%s%s\n", msg::kOutOfMemoryReading, what);
    } else {
        std::printf("%s\n", msg::kOutOfMemory);
    }
    std::fflush(stdout);
    spReportOutOfMemory("koe");
    return kExitFailed;
}
