// koe-import benchmark: the time and memory of importing a MIDI file of a million notes and
// a MusicXML score of about 19,000 notes (the MuseScore export of the test fixtures, its
// measures repeated 400 times), each in a process of its own, beside the size of the song
// written.
//
//   bench_import              prints one line per score
//   bench_import midi|xml     (the child run) imports one score, prints its figures
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "import/importer.h"
#include "tests/import/score_builders.h"

namespace {

constexpr int kMidiNotes = 1000000;
constexpr int kXmlRepeats = 400;

// One track of a million notes, each a note-on, 10 ticks, a note-off, under one lyric.
std::string millionNotes() {
    import_test::Track t;
    t.meta(0, 0x05, "la");
    for (int i = 0; i < kMidiNotes; ++i) t.event(0, {0x90, 60 + i % 12, 64}).event(10, {0x80, 60 + i % 12, 0});
    return import_test::midiFile(0, 480, {t.end()});
}

std::string longScore() {
    std::ifstream in(std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/musescore-twinkle.musicxml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    const size_t a = s.find("<measure"), b = s.rfind("</measure>") + std::strlen("</measure>");
    if (a == std::string::npos || b < a) return "";
    std::string out = s.substr(0, b);
    for (int i = 0; i < kXmlRepeats; ++i) out += s.substr(a, b - a);
    return out + s.substr(b);
}

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

int child(const std::string& which) {
    const std::string data = which == "midi" ? millionNotes() : longScore();
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts the peak at the current size
    const long before = statusKb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    koe_import::ImportResult result;
    std::string error;
    if (!koe_import::importScore(data, which, {}, &result, &error)) {
        std::fprintf(stderr, "bench_import: %s\n", error.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double peakMb = (statusKb("VmHWM:") - before) / 1024.0;
    std::printf("%-5s %8.1f MB in, %8zu notes, %8.1f MB song: %6.2f s, peak %7.1f MB added (%.1f x the song)\n",
                which.c_str(), data.size() / 1e6, result.notes, result.sequence.size() / 1e6, seconds, peakMb * 1.048576,
                peakMb * 1.048576 / (result.sequence.size() / 1e6));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return child(argv[1]);
    int status = 0;
    for (const char* which : {"midi", "xml"}) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            const int rc = child(which);
            std::fflush(stdout);
            _exit(rc);
        }
        int w = 0;
        waitpid(pid, &w, 0);
        if (!WIFEXITED(w) || WEXITSTATUS(w) != 0) status = 1;
    }
    return status;
}
