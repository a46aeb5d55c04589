// How much of a European-language song koe sings voiced on the example voicebank, before
// and after koe-import maps its words onto the voicebank's syllables by pronunciation.
//
//   bench_lyric_voicing [SCORE|DIRECTORY ...]
//
// Every score (MusicXML, .mxl or MIDI; a directory stands for the scores directly in it,
// in name order) is imported twice with <build>/examples/voicebank/oto.ini: with
// --lyric-language none (lyrics as written, as koe-import sang them before) and with
// auto. Each song is rendered by <build>/koe and the render's F0 is tracked from outside
// by koe-analyze's estimator (1 ms frames, 55 .. 1250 Hz). A note's sung time is its
// span in the song, from its clock to its clock plus length at the song's tempo; the
// figure is the share of the frames inside the notes' sung time where the tracker finds
// a voiced F0 (consonant onsets and silent notes count against it). Prints one line per
// score (language found, notes, seconds sung, voiced share before and after) and the
// mean over the scores. Without arguments the committed European fixtures of
// tests/import/fixtures are measured; the real test set is documented in docs/import.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/f0_estimator.h"
#include "analyze/recording.h"
#include "import/importer.h"

extern char** environ;

namespace {

// The rate renders are read at for the tracker, Hz (koe writes 44.1 kHz).
constexpr double kTrackRateHz = 44100.0;
// Threads each render may use (the machine is shared), and the noise seed that makes the
// renders, and so the figures, the same every run.
constexpr const char* kRenderThreads = "KOE_THREADS=4";
constexpr const char* kRenderSeed = "KOE_SEED=1";

struct SungSpan {
    double start = 0.0, end = 0.0;  // seconds
};

// The notes' spans of a sequence written by koe-import: [Tempo], then the clocks of
// [EventList] and the Length of each block.
std::vector<SungSpan> sungSpans(const std::string& sequence) {
    std::istringstream in(sequence);
    std::string line, section;
    double tempo = 120.0;
    std::vector<long> clocks, lengths;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            section = line;
            continue;
        }
        if (section == "[Tempo]" && !line.empty()) tempo = std::atof(line.c_str());
        if (section == "[EventList]" && line.find("=ID#") != std::string::npos) clocks.push_back(std::atol(line.c_str()));
        if (line.rfind("Length=", 0) == 0) lengths.push_back(std::atol(line.c_str() + 7));
    }
    std::vector<SungSpan> spans;
    const double secondsPerClock = 60.0 / tempo / 480.0;
    for (size_t i = 0; i < clocks.size() && i < lengths.size(); ++i) {
        spans.push_back({clocks[i] * secondsPerClock, (clocks[i] + lengths[i]) * secondsPerClock});
    }
    return spans;
}

// Renders `song` with koe into `wav`; false when koe fails.
bool render(const std::string& song, const std::string& wav) {
    const std::string koe = std::string(KOE_BINARY_DIR) + "/koe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("KOE_THREADS=", 0) != 0 && var.rfind("KOE_SEED=", 0) != 0) env.push_back(var);
    }
    env.emplace_back(kRenderThreads);
    env.emplace_back(kRenderSeed);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = koe, a1 = song, a2 = wav;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, koe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Measure {
    bool ok = false;
    size_t notes = 0;
    double sungSeconds = 0.0;
    double voiced = 0.0;  // share of the sung frames
};

Measure measure(const std::string& score, const std::string& language, const std::string& dir, std::string* header) {
    Measure m;
    koe_import::ImportOptions options;
    options.voicebankPath = std::string(KOE_BINARY_DIR) + "/examples/voicebank/oto.ini";
    options.lyricLanguage = language;
    const std::string song = dir + "/song.txt", wav = dir + "/song.wav";
    std::ostringstream log;
    if (koe_import::importFile(score, song, options, log) != 0) {
        std::fprintf(stderr, "%s", log.str().c_str());
        return m;
    }
    std::ifstream in(song, std::ios::binary);
    const std::string sequence((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (header) {
        const size_t at = sequence.find("nearest their ");
        *header = at == std::string::npos ? "none" : sequence.substr(at + 14, sequence.find(' ', at + 14) - at - 14);
    }
    const std::vector<SungSpan> spans = sungSpans(sequence);
    m.notes = spans.size();
    if (!render(song, wav)) {
        std::fprintf(stderr, "bench_lyric_voicing: koe failed on %s\n", score.c_str());
        return m;
    }
    analysis::Recording rec;
    std::string error;
    std::vector<double> f0;
    analysis::F0Options f0Options;
    if (analysis::readRecording(wav, kTrackRateHz, &rec, &error)) {
        f0 = analysis::estimateF0(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs, f0Options);
    }
    long frames = 0, voiced = 0;
    for (const SungSpan& s : spans) {
        m.sungSeconds += s.end - s.start;
        const long a = std::lround(s.start * 1000.0 / f0Options.frameShiftMs);
        const long b = std::lround(s.end * 1000.0 / f0Options.frameShiftMs);
        for (long i = a; i < b; ++i) {
            ++frames;
            voiced += i >= 0 && i < static_cast<long>(f0.size()) && f0[i] > 0.0;
        }
    }
    m.voiced = frames > 0 ? static_cast<double>(voiced) / frames : 0.0;
    m.ok = true;
    std::remove(song.c_str());
    std::remove(wav.c_str());
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> scores;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        for (const char* f : {"musescore-lied-de.musicxml", "musescore-song-en.musicxml"}) {
            args.push_back(std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/" + f);
        }
        std::printf("no scores given: measuring the committed fixtures (see the top of bench/lyric_voicing.cpp)\n");
    }
    for (const std::string& a : args) {
        if (std::filesystem::is_directory(a)) {
            std::vector<std::string> in;
            for (const auto& e : std::filesystem::directory_iterator(a)) {
                const std::string ext = e.path().extension().string();
                if (e.is_regular_file() && (ext == ".musicxml" || ext == ".xml" || ext == ".mxl" || ext == ".mid" ||
                                            ext == ".midi" || ext == ".kar")) {
                    in.push_back(e.path().string());
                }
            }
            std::sort(in.begin(), in.end());
            scores.insert(scores.end(), in.begin(), in.end());
        } else {
            scores.push_back(a);
        }
    }
    char dirTemplate[] = "/tmp/koe-voicing-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::fprintf(stderr, "bench_lyric_voicing: cannot make a temporary directory\n");
        return 1;
    }
    std::printf("%-44s %-9s %6s %8s %8s %8s\n", "score", "language", "notes", "sung s", "before", "after");
    double sumBefore = 0.0, sumAfter = 0.0, worst = 1.0;
    int measured = 0;
    for (const std::string& s : scores) {
        std::string language;
        const Measure before = measure(s, "none", dirTemplate, nullptr);
        const Measure after = measure(s, "auto", dirTemplate, &language);
        const std::string name = std::filesystem::path(s).filename().string();
        if (!before.ok || !after.ok) {
            std::printf("%-44s failed\n", name.c_str());
            continue;
        }
        std::printf("%-44s %-9s %6zu %8.1f %7.1f%% %7.1f%%\n", name.c_str(), language.c_str(), after.notes,
                    after.sungSeconds, 100.0 * before.voiced, 100.0 * after.voiced);
        sumBefore += before.voiced;
        sumAfter += after.voiced;
        worst = std::min(worst, after.voiced);
        ++measured;
    }
    rmdir(dirTemplate);
    if (measured == 0) return 1;
    std::printf("mean over %d scores: before %.1f%%, after %.1f%% (lowest after: %.1f%%)\n", measured,
                100.0 * sumBefore / measured, 100.0 * sumAfter / measured, 100.0 * worst);
    return measured == static_cast<int>(scores.size()) ? 0 : 1;
}
