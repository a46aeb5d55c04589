// koe-plot benchmark: a ten-minute song drawn as PNG, without and with the spectrogram of
// a ten-minute WAVE file, printing the time of each run (one thread; target under 2 s).
//
//   bench_plot [VOICEBANK_DIR]   (default: <build>/examples/voicebank, as `make bench` runs it)
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plot/plot_run.h"

namespace {

// Builds its own inputs and times the plotter on them. A generated song and a matching-length
// synthetic WAVE go into a fresh temporary directory, then one PlotRequest is run three times:
// first with the song alone, next with the WAVE path added, last at a width of 4000. Settings
// accumulate from run to run, so reordering the runs changes what each time measures.
constexpr double kSongSeconds = 600.0;
constexpr int kTempo = 120;     // 480 ticks = 0.5 s
constexpr int kNoteTicks = 480;
constexpr int kRate = 44100;

// A song of notes a quarter long for ten minutes, with vibrato on every fourth note and a
// pitch-bend curve, sung from the example voicebank.
void writeSong(const std::string& path, const std::string& oto) {
    const char* lyrics[] = {"ka", "sa", "ta", "na", "ha", "ma", "ra", "ga", "ki", "su", "to", "no", "mi", "re", "a"};
    const int scale[] = {57, 59, 60, 62, 64, 65, 67, 69, 71};
    // The four notes taken off make room for the 1920 ticks (2 s) before the first one: 1200 - 4 =
    // 1196 notes, ending at 1920 + 1196 * 480 = 576000 ticks, exactly 600 s. The summary in main
    // repeats this expression.
    const int notes = static_cast<int>(kSongSeconds / 0.5) - 4;
    std::ofstream out(path);
    out << "[Tempo]\n" << kTempo << "\n[oto.ini]\n" << oto << "\n[EventList]\n";
    for (int k = 0; k < notes; ++k) out << 1920 + k * kNoteTicks << "=ID#" << k << "\n";
    out << 1920 + notes * kNoteTicks << "=EOS\n";
    for (int k = 0; k < notes; ++k) {
        // 5 and 9 share no factor, so the melody leaps about (57, 65, 59, 67, ...) yet visits all
        // nine pitches before repeating.
        out << "[ID#" << k << "]\nType=Anote\nLength=" << kNoteTicks << "\nNote#=" << scale[(k * 5) % 9]
            << "\nLyric=" << lyrics[k % 15] << "\n";
        if (k % 4 == 0) out << "VibratoHandle=h#" << k << "\n";
    }
    // The step must match the k % 4 test above, so that every VibratoHandle has its block.
    for (int k = 0; k < notes; k += 4) {
        out << "[h#" << k << "]\nStartDepth=64\nStartRate=100\n";
    }
    out << "[PitchBendBPList]\n";
    // A sawtooth with a point every 240 ticks: -900 at t = 0, up by 300 to 900 at t = 1440, then
    // back to -900.
    for (int t = 0; t < 1920 + notes * kNoteTicks; t += 240) out << t << "=" << ((t / 240) % 7 - 3) * 300 << "\n";
}

void writeWave(const std::string& path) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<double> block(kRate);
    // Carried across samples and blocks, so the waveform stays continuous when the pitch jumps at
    // a new second.
    double phase = 0;
    for (int s = 0; s < static_cast<int>(kSongSeconds); ++s) {
        for (int n = 0; n < kRate; ++n) {
            // Climbs a semitone each second from 220 Hz to about 349 Hz, then starts over, with a
            // vibrato of 0.1 semitone either way.
            const double hz = 220.0 * std::pow(2.0, ((s % 9) + 0.1 * std::sin(2 * M_PI * 5.5 * n / kRate)) / 12.0);
            phase += 2 * M_PI * hz / kRate;
            // The amplitudes add up to 0.45, which cannot clip in 16-bit PCM.
            block[n] = 0.3 * std::sin(phase) + 0.1 * std::sin(2 * phase) + 0.05 * std::sin(3 * phase);
        }
        sf_write_double(sf, block.data(), kRate);
    }
    sf_close(sf);
}

double timeRun(const koeplot::PlotRequest& r, int* status) {
    const auto t0 = std::chrono::steady_clock::now();
    *status = koeplot::runPlot(r);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string voicebank = argc > 1 ? argv[1] : std::string(KOE_BINARY_DIR) + "/examples/voicebank";
    // Made absolute because the path is written into a song that lives in another directory.
    const std::string oto = std::filesystem::absolute(voicebank + "/oto.ini").string();
    if (!std::filesystem::exists(oto)) {
        std::fprintf(stderr, "bench_plot: %s was not generated\n", oto.c_str());
        return 1;
    }
    char dirTemplate[] = "/tmp/koe-bench-plot-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    writeSong(dir + "/song.txt", oto);
    writeWave(dir + "/song.wav");

    koeplot::PlotRequest r;
    r.input = dir + "/song.txt";
    r.output = dir + "/song.png";
    int status = 0;
    const double plain = timeRun(r, &status);
    const int plainStatus = status;
    r.wav = dir + "/song.wav";
    const double withWav = timeRun(r, &status);
    r.width = 4000;
    const double wide = timeRun(r, &status);
    // Comes before the status check so that a failed run also leaves no files behind.
    std::filesystem::remove_all(dir);
    if (plainStatus != 0 || status != 0) {
        std::fprintf(stderr, "bench_plot: plotting failed\n");
        return 1;
    }
    std::printf("10-minute song (%d notes), 1200 px PNG: %.2f s; with the spectrogram of a 10-minute WAVE: "
                "%.2f s; 4000 px with spectrogram: %.2f s (target < 2 s)\n",
                static_cast<int>(kSongSeconds / 0.5) - 4, plain, withWav, wide);
    // The README's cell for this benchmark, which `scripts/bench.sh --update-readme` puts there.
    std::printf("figures: %.2f s; %.2f s with the spectrogram; %.2f s at 4000 px\n", plain, withWav, wide);
    return 0;
}
