// Renders the example melody with the example voicebank through the koe executable and
// checks the file: header, length, peak, and the sounding pitch of every steady note.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_reader.h"

namespace {

const std::string kExamples = std::string(KOE_BINARY_DIR) + "/examples";

struct Wave {
    SF_INFO info{};
    std::vector<double> samples;
};

bool readWave(const std::string& path, Wave* w) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w->info);
    if (f == nullptr) return false;
    w->samples.resize(static_cast<size_t>(w->info.frames));
    sf_read_double(f, w->samples.data(), w->info.frames);
    sf_close(f);
    return true;
}

// F0 in Hz of x[from, from + n) by normalised autocorrelation with parabolic refinement.
double estimateF0(const std::vector<double>& x, size_t from, size_t n, double fs) {
    const int minLag = static_cast<int>(fs / 1000), maxLag = static_cast<int>(fs / 80);
    std::vector<double> r(maxLag + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = from; i + lag < from + n; ++i) {
            s += x[i] * x[i + lag];
            e0 += x[i] * x[i];
            e1 += x[i + lag] * x[i + lag];
        }
        r[lag] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    // The first lag whose correlation comes close to the best one: avoids octave errors.
    double best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[lag]);
    int pick = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            pick = lag;
            break;
        }
    }
    const double a = r[pick - 1], b = r[pick], c = r[pick + 1];
    const double denom = a - 2 * b + c;
    const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
    return fs / (pick + shift);
}

TEST(RenderEndToEnd, ExampleMelody) {
    const std::string song = std::string(KOE_SOURCE_DIR) + "/examples/melody.txt";
    char dirTemplate[] = "/tmp/koe-e2e-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string out = std::string(dirTemplate) + "/melody.wav";
    const std::string command = "cd '" + kExamples + "' && KOE_SEED=7 '" + KOE_BINARY_DIR +
                                "/koe' '" + song + "' '" + out + "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(command.c_str())) << command;

    Wave w;
    ASSERT_TRUE(readWave(out, &w));
    EXPECT_EQ(1, w.info.channels);
    EXPECT_EQ(SF_FORMAT_WAV | SF_FORMAT_PCM_16, w.info.format);
    EXPECT_EQ(44100, w.info.samplerate);  // every example analysis is at 44100 Hz

    // The song's notes, read the same way koe reads them.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(kExamples.c_str()));
    SequenceModel model;
    std::istringstream console;
    std::ostringstream messages;
    const bool read = readSequence(model, song, 1.0, console, messages);
    ASSERT_EQ(0, chdir(cwd));
    ASSERT_TRUE(read) << messages.str();

    // Output length: ceil(44.1 * (frames - 1)) + 1 samples for lastFrame + 500 frames.
    const int frames = model.lastFrame + 500;
    EXPECT_NEAR(std::ceil(44.1 * (frames - 1)) + 1, static_cast<double>(w.samples.size()), 1.0);

    double peak = 0;
    for (double s : w.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.05);

    int checked = 0;
    for (const auto& [clock, note] : model.noteList()->notes()) {
        const Note& n = *note;
        if (n.endFrame - n.startFrame < 250 || n.vibratoDepth.points().size() > 1) continue;
        // The middle of the note, clear of the consonant, the glide and the release.
        const double mid = 0.5 * (n.startFrame + n.endFrame);
        const size_t from = static_cast<size_t>((mid - 30) * 44.1);
        const double f0 = estimateF0(w.samples, from, static_cast<size_t>(60 * 44.1), 44100.0);
        const double expected = 440.0 * std::pow(2.0, (n.noteNumber - 69) / 12.0);
        EXPECT_NEAR(0.0, 1200 * std::log2(f0 / expected), 2.0)
            << "note " << n.id << " (" << int(n.noteNumber) << ", " << n.lyric << ")";
        ++checked;
    }
    EXPECT_GE(checked, 5);
    std::remove(out.c_str());
    rmdir(dirTemplate);
}

}  // namespace
