// Synthesis benchmark: a 60-second song-like input (1 ms frames, 44100 Hz, 513 bins,
// sounding pitches 220-440 Hz with 5.5 Hz vibrato, 15 % unvoiced frames, aperiodicity low
// below 3 kHz and near 0 dB above 6 kHz) synthesised on one core. Prints the real-time
// factor, the cost of one voiced pulse and one unvoiced burst, and the pulse cost in units
// of one 1024-point forward + inverse complex transform pair measured in the same run; then
// the whole song at 1, 2, 4, 8 and all usable threads (KOE_THREADS), with the speed-up over
// one thread, the processor time summed over the threads (on a busy machine the speed-up
// falls but the processor time shows what the threads cost) and a check that every thread
// count gives the same samples.

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "signal/fft.h"
#include "signal/matrix.h"
#include "signal/random.h"
#include "signal/threads.h"
#include "signal/vector.h"
#include "straight/synthesis.h"
#include "straight/synthesis_tables.h"

namespace {

constexpr double kFs = 44100.0;
constexpr long kFrames = 60000;  // 60 s of 1 ms frames
constexpr long kBins = 513;
constexpr long kFftl = 1024;
constexpr int kRepeats = 3;  // best of

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Song {
    DoubleVector* f0 = xdvalloc(kFrames);
    DoubleMatrix* specgram = xdmalloc(kFrames, kBins);
    DoubleMatrix* ap = xdmalloc(kFrames, kBins);
    ~Song() {
        xdvfree(f0);
        xdmfree(specgram);
        xdmfree(ap);
    }
};

// Notes of 400 ms on a pentatonic walk between 220 and 440 Hz (sounding); the first 60 ms of
// each note are unvoiced (a consonant), so 15 % of the frames are unvoiced. The contour holds
// twice the sounding pitch, as the renderer passes it with pitchScale 0.5.
void makeSong(Song& s) {
    const double steps[] = {0, 2, 4, 7, 9, 12, 9, 7, 4, 2};
    const long note = 400, consonant = 60;
    for (long k = 0; k < kFrames; ++k) {
        const long n = k / note;
        const double t = k / 1000.0;
        const double base = 220.0 * std::pow(2.0, steps[n % 10] / 12.0);
        const double vibrato = 1.0 + 0.015 * std::sin(2.0 * 3.141592653589793 * 5.5 * t);
        const bool unvoiced = k % note < consonant;
        s.f0->data[k] = unvoiced ? 0.0 : std::min(2.0 * base * vibrato, 880.0);
        // A vowel envelope whose formants drift from note to note.
        const double f1 = 500.0 + 250.0 * ((n * 7) % 5) / 4.0;
        const double f2 = 1200.0 + 900.0 * ((n * 3) % 4) / 3.0;
        for (long b = 0; b < kBins; ++b) {
            const double f = b * kFs / kFftl;
            double v = 0.002 + std::exp(-std::pow((f - f1) / 150.0, 2)) +
                       0.5 * std::exp(-std::pow((f - f2) / 200.0, 2)) +
                       0.1 * std::exp(-std::pow((f - 3000.0) / 400.0, 2));
            if (unvoiced) v *= 0.1;
            s.specgram->data[k][b] = v;
            // -40 dB below 3 kHz, rising to -0.5 dB at 6 kHz and above.
            const double x = std::clamp((f - 3000.0) / 3000.0, 0.0, 1.0);
            s.ap->data[k][b] = -40.0 + 39.5 * x;
        }
    }
}

struct Counter {
    long reports = 0;
    static int count(int32_t, int32_t, void* self) {
        ++static_cast<Counter*>(self)->reports;
        return 0;
    }
};

double processCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best time of the whole song at the current KOE_THREADS, the processor time of that run
// summed over its threads, and its samples.
double timeSong(const Song& song, std::vector<double>* samples, double* cpu) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        randomSeed(12345);
        const double c = processCpuSeconds();
        const auto a = Clock::now();
        DoubleVector* y = xstraightSynthTB07ca(song.specgram, song.f0, song.ap, nullptr, 0.5, 1.0,
                                               1.0, 70.0, 0.5, 4000.0, 0.2, 1.0, kFs, 1, 0, 1, 0,
                                               0, nullptr, nullptr);
        const double wall = seconds(a, Clock::now());
        if (wall < best) *cpu = processCpuSeconds() - c;
        best = std::min(best, wall);
        samples->assign(y->data, y->data + y->length);
        xdvfree(y);
    }
    return best;
}

}  // namespace

int main() {
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    const int usable = usableCpuCount();
    // One core: the first figures are single-threaded throughput.
    setenv("KOE_THREADS", "1", 1);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
    randomSeed(12345);

    Song song;
    makeSong(song);
    long voicedFrames = 0;
    for (long k = 0; k < kFrames; ++k) voicedFrames += song.f0->data[k] > 0.0;

    // Whole song.
    double best = 1e30;
    long length = 0, reports = 0;
    for (int r = 0; r < kRepeats; ++r) {
        Counter counter;
        const auto a = Clock::now();
        DoubleVector* y = xstraightSynthTB07ca(song.specgram, song.f0, song.ap, nullptr, 0.5, 1.0,
                                               1.0, 70.0, 0.5, 4000.0, 0.2, 1.0, kFs, 1, 0, 1, 0,
                                               0, Counter::count, &counter);
        best = std::min(best, seconds(a, Clock::now()));
        length = y->length;
        reports = counter.reports - 4;  // less the 0, 2, 5 and 100 reports
        xdvfree(y);
    }
    const double audioSeconds = length / kFs;

    // One voiced pulse and one burst at a time, on the song's own rows.
    SynthesisTables* t = xssNewSynthesisTables(kFftl, kFs, 1.0, 70.0, 0.5, 4000.0);
    const PulseSettings settings{1, 0, 1, 0, 0, 0.2};
    ssSetAperiodicityLayout(t, kBins, 1.0);
    double G = 0.0;
    for (long k = 0; k < kFrames; ++k)
        for (long b = 0; b < kBins; ++b) G = std::max(G, song.specgram->data[k][b]);
    const long events = 20000;
    double pulseBest = 1e30, burstBest = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        auto a = Clock::now();
        double S = 0.0;
        for (long i = 0; i < events; ++i) {
            const long row = (i * 3) % kFrames;
            const double F0p = 0.5 * std::max(song.f0->data[row], 440.0);
            ssVoicedPulse(t, settings, song.specgram->data[row], G * 1e-6, song.ap->data[row], S, F0p, t->scratch.pulse);
            S += kFs / F0p;
        }
        pulseBest = std::min(pulseBest, seconds(a, Clock::now()) / events);
        a = Clock::now();
        for (long i = 0; i < events; ++i) {
            ssUnvoicedBurst(t, 0, song.specgram->data[(i * 3) % kFrames], nullptr, G * 1e-5, i * 44.1, t->scratch.pulse);
        }
        burstBest = std::min(burstBest, seconds(a, Clock::now()) / events);
    }

    // The unit: a 1024-point complex forward + inverse pair of the kit's transforms.
    std::vector<double> re(kFftl), im(kFftl);
    for (long i = 0; i < kFftl; ++i) re[i] = std::sin(0.1 * i), im[i] = 0.0;
    const long pairs = 200000;
    double pairBest = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const auto a = Clock::now();
        for (long i = 0; i < pairs; ++i) {
            fftforward(t->fft, re.data(), im.data());
            fftinverse(t->fft, re.data(), im.data());
        }
        pairBest = std::min(pairBest, seconds(a, Clock::now()) / pairs);
    }
    ssFreeSynthesisTables(t);

    std::printf("synthesis of a %.1f s song (%ld frames, %.1f %% unvoiced), best of %d runs\n",
                audioSeconds, kFrames, 100.0 * (kFrames - voicedFrames) / kFrames, kRepeats);
    std::printf("  compute                 %8.3f s\n", best);
    std::printf("  real-time factor        %8.4f  (target <= 0.02)\n", best / audioSeconds);
    std::printf("  pulses + bursts         %8ld\n", reports);
    std::printf("  voiced pulse            %8.2f us\n", pulseBest * 1e6);
    std::printf("  unvoiced burst          %8.2f us\n", burstBest * 1e6);
    std::printf("  1024-point FFT pair     %8.2f us (complex forward + inverse)\n", pairBest * 1e6);
    std::printf("  voiced pulse            %8.2f FFT pairs (target <= 10)\n", pulseBest / pairBest);
    std::printf("  unvoiced burst          %8.2f FFT pairs\n", burstBest / pairBest);

    // Thread scaling of the whole song on every usable CPU.
    sched_setaffinity(0, sizeof all, &all);
    std::printf("whole song by threads (KOE_THREADS; %d usable CPUs)\n", usable);
    std::printf("  threads   compute s   real-time factor   speed-up   cpu s   same samples\n");
    std::vector<double> reference, samples;
    double one = 0.0;
    std::vector<int> counts;
    for (int threads : {1, 2, 4, 8}) {
        if (threads < usable) counts.push_back(threads);
    }
    counts.push_back(usable);
    for (int threads : counts) {
        setenv("KOE_THREADS", std::to_string(threads).c_str(), 1);
        double cpu = 0.0;
        const double t = timeSong(song, &samples, &cpu);
        if (threads == 1) {
            one = t;
            reference = samples;
        }
        const bool same = samples.size() == reference.size() &&
                          std::memcmp(samples.data(), reference.data(), samples.size() * sizeof(double)) == 0;
        std::printf("  %7d   %9.3f   %16.4f   %8.2f   %5.2f   %s\n", threads, t, t / audioSeconds,
                    one / t, cpu, same ? "yes" : "NO");
    }
    return 0;
}
