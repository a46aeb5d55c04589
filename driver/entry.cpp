#include "driver/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "driver/allocator_settings.h"
#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "driver/summary.h"
#include "koe_version.h"
#include "sequence/messages.h"
#include "signal/atomic_file.h"
#include "signal/printer.h"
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
    const char* text = std::getenv("KOE_SEED");
    if (parseSeed(text, &seed)) return seed;
    // An empty value is taken as unset; anything else that is not a seed is said, since
    // a script that sets one expects the same bytes on every run.
    if (text != nullptr && text[0] != '\0') {
        std::fprintf(stderr,
                     "koe: KOE_SEED=%s is not a whole number from -2147483648 to 4294967295; seeding from the "
                     "process id\n",
                     text);
    }
    return static_cast<uint32_t>(getpid());
}

bool noPromptFromEnvironment() {
    const char* text = std::getenv("KOE_NO_PROMPT");
    return text != nullptr && text[0] != '\0' && std::strcmp(text, "0") != 0;
}

namespace {

// The printers' debug level under --quiet: below every diagnostic's (-50 is the lowest).
constexpr int kQuietDebugLevel = -100;

constexpr const char* kUsageLine = "usage: koe SEQUENCE.txt OUTPUT.wav\n";

constexpr const char* kHelp =
    "       koe [OPTIONS] SEQUENCE.txt OUTPUT.wav\n"
    "Renders the sung part of SEQUENCE.txt into OUTPUT.wav (mono, 16-bit PCM), using the\n"
    "voicebank table (oto.ini) and analysis files (.stf) the sequence names.\n"
    "\n"
    "  -                 as SEQUENCE.txt: read the song from standard input (nothing is asked);\n"
    "                    as OUTPUT.wav: write the WAVE to standard output (messages meant for\n"
    "                    standard output then go to standard error)\n"
    "  --no-prompt       a table or tempo the files leave open is an error, not a question\n"
    "  --strict          exit 1, writing nothing, when a note or the whole output is silent\n"
    "  -q, --quiet       no progress or diagnostics: warnings, errors and a summary of\n"
    "                    silent notes only\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "With exactly two arguments, both are paths. Paths inside the sequence are relative to\n"
    "the working directory.\n"
    "\n"
    "Environment:\n"
    "  KOE_SEED=N        seeds the noise (-2147483648 .. 4294967295), so the output is reproducible\n"
    "  KOE_THREADS=N     threads of the synthesis (1 .. 256); the output is the same for any N\n"
    "  KOE_NO_PROMPT=1   as --no-prompt (any value but empty and 0)\n"
    "  TMPDIR            where the WAVE for standard output is put together\n"
    "Exit status: 0 when OUTPUT.wav was written, 1 when the render failed, 2 for bad arguments.\n"
    "See koe(1).\n";

// What the command line asks for besides the two paths.
struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool noPrompt = false;
    bool strict = false;
    std::string sequencePath;
    std::string outputPath;
};

// Parses the arguments. With exactly two, both are paths, as they always were; otherwise
// "--" ends the options and "-" is a path. False, with the message printed, for an
// unknown option or a wrong count of paths.
bool parseArguments(int argc, char** argv, Options* o) {
    if (argc == 3) {
        o->sequencePath = argv[1];
        o->outputPath = argv[2];
        // An option with one path, which is still two paths: said, as the read will fail.
        const std::string first = argv[1];
        if (first.size() > 1 && first[0] == '-' && access(argv[1], F_OK) != 0) {
            std::fprintf(stderr,
                         "koe: with exactly two arguments both are paths: '%s' is taken as the song "
                         "(give SEQUENCE.txt and OUTPUT.wav after the options)\n",
                         argv[1]);
        }
    } else {
        std::vector<std::string> paths;
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (optionsEnded || a.size() < 2 || a[0] != '-') {
                paths.push_back(a);
            } else if (a == "--") {
                optionsEnded = true;
            } else if (a == "-h" || a == "--help") {
                o->help = true;
            } else if (a == "--version") {
                o->version = true;
            } else if (a == "-q" || a == "--quiet") {
                o->quiet = true;
            } else if (a == "--no-prompt") {
                o->noPrompt = true;
            } else if (a == "--strict") {
                o->strict = true;
            } else {
                std::fprintf(stderr, "koe: unknown option '%s'\n", a.c_str());
                std::fputs(kUsageLine, stderr);
                return false;
            }
        }
        if (o->help || o->version) return true;
        if (paths.size() != 2) {
            std::fputs(kUsageLine, stderr);
            return false;
        }
        o->sequencePath = paths[0];
        o->outputPath = paths[1];
    }
    if (o->sequencePath.empty() || o->outputPath.empty()) {
        std::fputs(kUsageLine, stderr);
        return false;
    }
    return true;
}

// Opens the output: standard output for "-" (whose messages are moved to standard error
// first, so that the WAVE is the only thing on it), else the file. False after the
// engine's message.
bool openOutput(const std::string& path, AtomicFile* output) {
    if (path != "-") return straightOpenSynthAudioFile(path.c_str(), output) == 1;
    std::fflush(stdout);
    std::cout.flush();
    const int wave = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (wave < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (wave >= 0) close(wave);
        std::fprintf(stderr, "koe: cannot write to standard output: %s\n", std::strerror(errno));
        return false;
    }
    if (output->openDescriptor(wave, "standard output")) return true;
    std::fprintf(stderr, "koe: cannot write to standard output: %s\n", std::strerror(output->error()));
    return false;
}

// Synthesises the read song and writes it, ending with the summary line.
int renderAndReport(RenderJob& job, AtomicFile& output, const Options& o) {
    if (refuseOutputOverInput(output)) return kExitFailed;
    placeSpoolBeside(job, output, o.outputPath != "-");
    if (!assembleSong(job) || !synthesizeSong(job)) {
        output.abandon();
        return kExitFailed;
    }
    const double length = static_cast<double>(songLength(job));
    const double fs = job.config->params.samplingFrequency;
    const SilentNotes silent = findSilentNotes(job);
    const bool outputSilent = songIsSilent(job);
    const std::string what = describeRender(silent, fs > 0 ? length / fs : 0.0, outputSilent);
    const std::string name = o.outputPath == "-" ? std::string("standard output") : o.outputPath;
    if (o.strict && (silent.silent > 0 || outputSilent)) {
        output.abandon();
        std::fprintf(stderr, "koe: --strict: nothing written to %s %s\n", name.c_str(), what.c_str());
        return kExitFailed;
    }
    if (!writeSong(job, output)) {
        explainFailedWrite(output);
        return kExitFailed;
    }
    if (!o.quiet || silent.silent > 0 || outputSilent) {
        std::fprintf(stderr, "koe: wrote %s %s\n", name.c_str(), what.c_str());
    }
    return kExitRendered;
}

}  // namespace

int runKoe(int argc, char** argv) {
    // Standard error is written a line at a time (and the progress when its figure
    // changes) instead of a write per print: the same bytes in far fewer writes. Every
    // line is out before the next begins, and the exit flushes the rest.
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    tuneAllocatorForRendering();
    Options o;
    if (!parseArguments(argc, argv, &o)) return kExitBadArguments;
    if (o.help) {
        std::fputs(kUsageLine, stdout);
        std::fputs(kHelp, stdout);
        return kExitRendered;
    }
    if (o.version) {
        std::fputs("koe " KOE_VERSION "\n", stdout);
        return kExitRendered;
    }
    // The engine's own lines say they are koe's; --quiet keeps its diagnostics and the
    // progress off standard error (warnings and errors still show).
    spSetPrinterProgram("koe");
    if (o.quiet) {
        spSetDebugLevel(kQuietDebugLevel);
        setProgressShown(false);
    }
    randomSeed(seedFromEnvironment());
    RenderJob job;
    // The output's temporary file is made first: an unwritable output fails at once,
    // before any question is asked or anything is read.
    AtomicFile output;
    if (!openOutput(o.outputPath, &output)) return kExitFailed;
    ConsolePolicy policy;
    policy.mayAsk = !(o.noPrompt || noPromptFromEnvironment());
    policy.fromTerminal = isatty(STDIN_FILENO) == 1;
    if (!setUpEngine(job, o.sequencePath, policy)) return kExitFailed;
    return renderAndReport(job, output, o);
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
