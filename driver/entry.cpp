#include "driver/entry.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "signal/atomic_file.h"
#include "signal/random.h"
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

int runKoe(int argc, char** argv) {
    randomSeed(seedFromEnvironment());
    RenderJob job;
    if (argc != 3) return kExitBadArguments;
    const std::string sequencePath = argv[1];
    const std::string outputPath = argv[2];
    if (sequencePath.empty() || outputPath.empty()) return kExitBadArguments;
    // The output's temporary file is made first: an unwritable output fails at once,
    // before any question is asked or anything is read.
    AtomicFile output;
    if (straightOpenSynthAudioFile(outputPath.c_str(), &output) != 1) return kExitFailed;
    if (!setUpEngine(job, sequencePath)) return kExitFailed;
    return render(job, output) ? kExitRendered : kExitFailed;
}
