// A whole run of koe on a two-note song whose voicebank holds one sample: the input is that
// sample's analysis file. Set-up, reading, frame assembly, synthesis and the output file all
// run as in the program, except that the song's FFT length is cut to 64 so that each
// input is cheap, and the render plans for at most 64 MB.
// Files live in /dev/shm when it exists (writing the output syncs it to its file system).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "signal/printer.h"
#include "signal/random.h"

namespace {

namespace fs = std::filesystem;

// Two overlapping notes of the one sample (the second shares its analysis across the
// cross-fade), a pitch bend and a gender curve: every stage of the frame loop is reached.
constexpr const char kSong[] =
    "[Tempo]\n120\n"
    "[oto.ini]\n%DIR%/oto.ini\n"
    "[EventList]\n0=ID#0\n60=ID#1\n200=EOS\n"
    "[ID#0]\nType=Anote\nLength=70\nNote#=60\nDynamics=40\nLyric=a\n"
    "[ID#1]\nType=Anote\nLength=60\nNote#=64\nDynamics=90\nLyric=a\nPreUtterance=30\n"
    "[PitchBendBPList]\n0=0\n30=4000\n"
    "[GenderFactorBPList]\n0=64\n50=20\n";
constexpr const char kTable[] = "a.wav=a,5,20,10,20,8\n";

// A whole render of the 500-frame tail and two short notes is the bulk of each run.
constexpr int32_t kFuzzFftLength = 64;
// An analysis asking for a huge synthesis (a sampling frequency of gigahertz, frames of
// minutes) is refused by the render's memory check, as on a machine with this memory; the
// bound also keeps each run to a fraction of a second, far from the fuzzer's timeout. The
// check counts some 60 MiB for the program and 15 threads whatever the song; the rest is
// what the synthesis may take.
constexpr double kFuzzMemoryLimit = 96.0 * 1024 * 1024;

const fs::path& workDir() {
    static const fs::path dir = [] {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("koe-fuzz-render-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::string song = kSong;
        song.replace(song.find("%DIR%"), 5, d.string());
        std::ofstream(d / "song.txt", std::ios::binary) << song;
        std::ofstream(d / "oto.ini", std::ios::binary) << kTable;
        return d;
    }();
    return dir;
}

// The console output of the runs, dropped after each one.
std::ostringstream& console() {
    static std::ostringstream out;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static FILE* sink = std::fopen("/dev/null", "w");
    spSetPrinterStream(sink);
    setProgressStream(sink);
    std::cout.rdbuf(console().rdbuf());
    randomSeed(1);
    workDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = workDir();
    {
        std::ofstream f(dir / "a.stf", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ec;
    fs::remove(dir / "out.wav", ec);
    console().str("");
    {
        RenderJob job;
        if (setUpEngine(job, (dir / "song.txt").string())) {
            job.config->params.fftLength = kFuzzFftLength;
            job.memoryLimitBytes = kFuzzMemoryLimit;
            render(job, (dir / "out.wav").string());
        }
    }
    return 0;
}
