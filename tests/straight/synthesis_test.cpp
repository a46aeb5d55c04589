/*
 * Tests a pulse-based speech synthesizer at three levels: single voiced pulses and noise bursts,
 * the whole synthesis routine, and the record-based entry that wraps it. The low-level tests
 * compute a pulse from prepared tables and compare it with a plain reference implementation,
 * sample by sample and in the random numbers consumed. The middle tests build input with Song, set
 * parameters through Options and run both through synthesize(). The Records fixture fills engine
 * records instead and goes through straightSynthCompute. The random generator is state shared by
 * all of this, so tests that compare noisy output reseed it before each side.
 */
#include "straight/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "signal/matrix.h"
#include "signal/random.h"
#include "signal/vector.h"
#include "straight/records.h"
#include "straight/synthesis_tables.h"
#include "tests/straight/plain_reference.h"
#include "tests/straight/stf_test_support.h"

namespace {

constexpr double kFs = 44100.0;
// As an amplitude ratio, -300 dB is 1e-15, which is below the tolerances used when waveforms are
// compared here.
constexpr double kSilentDb = -300.0;  // aperiodicity far below 0 dB: no noise in pulses
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A song of `frames` 1 ms frames: F0 per frame, a spectrogram of `cols` columns given by
// envelope(frequency in Hz) and a constant aperiodicity.
struct Song {
    Song(long frames, long cols = 513, double apDb = kSilentDb, long apCols = 513) {
        // Tests that never call setF0 expect an unvoiced song, so they rely on xdvalloc handing
        // out zeros.
        f0 = xdvalloc(frames);
        specgram = xdmalloc(frames, cols);
        ap = xdmalloc(frames, apCols);
        // The default envelope is flat and ignores its argument. That matters for a one-column
        // song, where setEnvelope divides zero by a transform length of zero and passes NaN.
        setEnvelope([](double) { return 1.0; });
        for (long r = 0; r < frames; ++r)
            for (long c = 0; c < apCols; ++c) ap->data[r][c] = apDb;
    }
    ~Song() {
        xdvfree(f0);
        xdmfree(specgram);
        xdmfree(ap);
    }
    void setEnvelope(const std::function<double(double)>& envelope) {
        // A row holds the bins from 0 Hz up to half the sampling rate, so 513 columns mean a
        // transform of 1024 points and column c lies at c * 44100 / 1024, about 43.07 Hz apart.
        const double fftl = 2.0 * specgram->cols - 2.0;
        for (long r = 0; r < specgram->rows; ++r)
            for (long c = 0; c < specgram->cols; ++c) specgram->data[r][c] = envelope(c * kFs / fftl);
    }
    // Fills the half-open range [from, to). The end is clipped to the song, but `from` is not
    // checked and must not be negative.
    void setF0(long from, long to, double value) {
        for (long k = from; k < to && k < f0->length; ++k) f0->data[k] = value;
    }
    DoubleVector* f0;
    DoubleMatrix* specgram;
    DoubleMatrix* ap;
};

struct Options {
    // The pitch scale of 0.5 halves F0 on the way to the output: songs written with 400 Hz here
    // give pulses at 200 Hz. Expected periods in the tests below include this factor.
    double pitchScale = 0.5, frequencyScale = 1.0, timeScale = 1.0;
    double gdbw = 70.0, gdsd = 0.5, corner = 4000.0, ratio = 0.2, frameShift = 1.0, fs = kFs;
    int zeroPhase = 0, randomGroupDelay = 1, gdsdFromPeriod = 0, legacyMode = 0;
    // Null means the caller supplies no map; the map's owner has to keep it alive during the call
    // and free it afterwards.
    const DoubleVector* cpimap = nullptr;
};

struct Reports {
    std::vector<int> percents;
    // A static member so that it fits a plain function pointer; the object travels through `self`.
    // A wrong kind marks the test as failed but the percentage is still stored, so counts stay
    // meaningful.
    static int record(int32_t kind, int32_t percent, void* self) {
        EXPECT_EQ(kind, kProgressSynthesis);
        static_cast<Reports*>(self)->percents.push_back(percent);
        return 0;
    }
};

// Runs the full routine with one Song and one Options. The caller owns the returned vector and
// frees it with xdvfree; the result is null when the routine refuses its input. Without `reports`
// both the callback and its user pointer are null.
DoubleVector* synthesize(const Song& song, const Options& o, Reports* reports = nullptr) {
    return xstraightSynthTB07ca(song.specgram, song.f0, song.ap, o.cpimap, o.pitchScale,
                                o.frequencyScale, o.timeScale, o.gdbw, o.gdsd, o.corner, o.ratio,
                                o.frameShift, o.fs, 1, o.zeroPhase, o.randomGroupDelay,
                                o.gdsdFromPeriod, o.legacyMode,
                                reports != nullptr ? Reports::record : nullptr, reports);
}

// Copies the samples, so the result outlives the vector; freeing the original stays with the
// caller.
std::vector<double> samples(const DoubleVector* v) { return {v->data, v->data + v->length}; }

using stftest::PrinterCapture;

// ---------------------------------------------------------------------------------------
// Pulses and bursts against the plain formulation.

struct PulseCase {
    // The case table fills these fields by position, so a new field belongs at the end; one
    // inserted in the middle would silently shift the values of the existing cases.
    const char* name;
    double frequencyScale = 1.0;
    int zeroPhase = 0, randomGroupDelay = 1, gdsdFromPeriod = 0, legacyMode = 0;
    long apcols = 513;
    // The default position is fractional, so a pulse must be shifted by part of a sample: 1000.37
    // rounds to 1000 and leaves 0.37.
    double S = 1000.37, F0p = 200.0;
};

TEST(VoicedPulse, MatchesThePlainFormulation) {
    const long fftl = 1024, half = 513;
    // A spectrum with two formants and an aperiodicity rising with frequency.
    std::vector<double> spectrum(half);
    for (long k = 0; k < half; ++k) {
        const double f = k * kFs / fftl;
        spectrum[k] = 0.01 + std::exp(-std::pow((f - 700.0) / 300.0, 2)) +
                  0.3 * std::exp(-std::pow((f - 2500.0) / 500.0, 2));
    }
    // Each case changes little from the defaults, so a failure points at one feature. The
    // positions 1000.0 and 999.5 both round to 1000 but leave offsets of 0 and -0.5, the edge of
    // the rounding. At 30 Hz the period is 1470 samples, longer than the 1024-point transform.
    const PulseCase cases[] = {
        {"default"},
        {"integer position", 1.0, 0, 1, 0, 0, 513, 1000.0},
        {"half sample before", 1.0, 0, 1, 0, 0, 513, 999.5},
        {"legacy", 1.0, 0, 1, 0, 1},
        {"zero phase", 1.0, 1},
        {"no group delay", 1.0, 0, 0},
        {"gdsd from period", 1.0, 0, 1, 1},
        {"stretched frequency, coarse aperiodicity", 1.3, 0, 1, 0, 0, 11},
        {"low pitch, period longer than the transform", 1.0, 0, 1, 0, 0, 513, 1234.9, 30.0},
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ap(c.apcols);
        // Aperiodicity climbs linearly from -40 dB in the first column to +5 dB in the last, so
        // the comparison covers weak noise as well as values above 0 dB.
        for (long j = 0; j < c.apcols; ++j) ap[j] = -40.0 + 45.0 * j / (c.apcols - 1.0);
        // Aperiodicity columns per spectrum bin: 1 for 513 columns, and 10 / 512 for 11 columns,
        // where neighbouring bins share a coarse column interval.
        const double apff = (c.apcols - 1.0) / (half - 1.0);
        const double floor = 1e-6;
        PulseSettings settings{1, c.zeroPhase, c.randomGroupDelay, c.gdsdFromPeriod, c.legacyMode, 0.2};

        SynthesisTables* t = xssNewSynthesisTables(fftl, kFs, c.frequencyScale, 70.0, 0.5, 4000.0);
        ssSetAperiodicityLayout(t, c.apcols, apff);
        randomSeed(4242);
        const long p0 = ssVoicedPulse(t, settings, spectrum.data(), floor, ap.data(), c.S, c.F0p, t->scratch.pulse);
        // The end state has to be saved here, because reseeding for the reference overwrites it.
        const uint32_t after = spdetail::randomState;

        plain::PulseSetup p;
        p.frequencyScale = c.frequencyScale;
        p.zeroPhase = c.zeroPhase;
        p.randomGroupDelay = c.randomGroupDelay;
        p.gdsdFromPeriod = c.gdsdFromPeriod;
        p.legacyMode = c.legacyMode;
        // Same seed as for the first computation, so both draw identical noise and group delay and
        // can be compared sample by sample.
        randomSeed(4242);
        plain::rvec y = plain::voicedPulse(p, spectrum.data(), floor, ap.data(), c.apcols, apff, c.S, c.F0p);

        EXPECT_EQ(p0, static_cast<long>(std::floor(c.S + 0.5)));
        EXPECT_EQ(spdetail::randomState, after) << "same draws in the same order";
        // Skipping the predicted number of draws from the seed must arrive at the state the real
        // pulse left. One draw too many or too few would shift the noise of the pulses that
        // follow.
        EXPECT_EQ(after, randomStateAfter(4242, ssVoicedPulseDraws(settings, fftl, kFs, c.F0p)))
            << "the draws a pulse computed elsewhere skips";
        EXPECT_DOUBLE_EQ(t->gdsd, p.gdsd);
        // The tolerance is scaled by the largest reference sample, since samples near zero have no
        // useful relative error. The check that the peak is positive keeps a silent reference from
        // being taken as a match.
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.0);
        for (long i = 0; i < fftl; ++i)
            ASSERT_NEAR(t->scratch.pulse[i], y[i], 1e-11 * peak) << i;
        ssFreeSynthesisTables(t);
    }
}

TEST(VoicedPulse, GdsdFollowsThePeriod) {
    // Ratio 0.2 of a 200 Hz period is 1.0 ms, and the value stays for the next pulse.
    SynthesisTables* t = xssNewSynthesisTables(1024, kFs, 1.0, 70.0, 0.5, 4000.0);
    std::vector<double> spectrum(513, 1.0), ap(513, kSilentDb);
    PulseSettings settings{1, 0, 1, 1, 0, 0.2};
    // The tables start with gdsd 0.5, so reading 1.0 afterwards shows that the pulse wrote the
    // derived value back: 0.2 * 1000 / 200 = 1.0 ms.
    ssVoicedPulse(t, settings, spectrum.data(), 1e-6, ap.data(), 100.0, 200.0, t->scratch.pulse);
    EXPECT_DOUBLE_EQ(t->gdsd, 1.0);
    ssFreeSynthesisTables(t);
}

TEST(UnvoicedBurst, MatchesThePlainFormulation) {
    const long fftl = 1024, half = 513;
    std::vector<double> spectrum(half);
    for (long k = 0; k < half; ++k) spectrum[k] = 0.05 + std::exp(-std::pow((k - 150.0) / 60.0, 2));
    for (int legacy : {0, 1}) {
        SCOPED_TRACE(legacy);
        plain::PulseSetup p;
        plain::rvec weight;
        if (legacy == 1) {
            weight.resize(half);
            // The legacy weight is a smooth high-pass centred on A = 126 Hz. It is about 8e-7 at 0
            // Hz, exactly 0.5 at 126 Hz and nearly 1 from 252 Hz on. In the other mode the weight
            // stays empty and a null pointer is passed.
            const double A = 0.7 * 180.0;
            for (long i = 0; i < half; ++i)
                weight[i] = 1.0 / (1.0 + std::exp(-(kFs * i / fftl - A) * (14.0 / A)));
        }
        SynthesisTables* t = xssNewSynthesisTables(fftl, kFs, 1.0, 70.0, 0.5, 4000.0);
        randomSeed(77);
        const long p0 = ssUnvoicedBurst(t, 0, spectrum.data(), legacy ? weight.data() : nullptr, 1e-5, 500.5, t->scratch.pulse);
        // A burst's draw count is predicted from the sampling rate alone, unlike the voiced count,
        // which also takes the pulse settings, transform length and F0.
        EXPECT_EQ(randomCurrentState(), randomStateAfter(77, ssUnvoicedBurstDraws(kFs)));
        randomSeed(77);
        plain::rvec y = plain::unvoicedBurst(p, spectrum.data(), weight, 1e-5);
        // A half rounds upwards: floor(500.5 + 0.5) = 501.
        EXPECT_EQ(p0, 501);
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::fabs(v));
        for (long i = 0; i < fftl; ++i) ASSERT_NEAR(t->scratch.pulse[i], y[i], 1e-11 * peak) << i;
        ssFreeSynthesisTables(t);
    }
}

// A burst's filter is kept for the next burst with the same inputs: a burst from kept tables
// must equal, bit for bit, the burst fresh tables make from the same inputs and generator
// state, whatever changed in between (row, weight, floor, phase switch).
TEST(UnvoicedBurst, KeptFilterGivesTheFreshTablesBits) {
    const long fftl = 1024, half = 513;
    std::vector<double> rowA(half, 0.0), rowB(half), weight(half), other(half);
    for (long k = 0; k < half; ++k) {
        rowB[k] = 0.05 + std::exp(-std::pow((k - 150.0) / 60.0, 2));
        weight[k] = 1.0 / (1.0 + std::exp(-(k - 40.0) / 8.0));
        other[k] = weight[k] * 0.5;
    }
    struct Step {
        const double* row;
        const double* weight;
        double floor;
        int zeroPhase;
    };
    // Consecutive steps either repeat the inputs exactly, so a kept filter may be reused, or
    // change one or two of them, so it must be rebuilt. Returning to rowA after rowB catches a
    // filter kept from the wrong row, and going from a weight back to null catches a stale weight.
    const Step steps[] = {{rowA.data(), nullptr, 1e-5, 0},        {rowA.data(), nullptr, 1e-5, 0},
                          {rowB.data(), nullptr, 1e-5, 0},        {rowA.data(), nullptr, 1e-5, 0},
                          {rowA.data(), nullptr, 2e-5, 0},        {rowA.data(), nullptr, 2e-5, 1},
                          {rowB.data(), weight.data(), 1e-5, 0}, {rowB.data(), other.data(), 1e-5, 0},
                          {rowB.data(), nullptr, 1e-5, 0},        {rowB.data(), nullptr, 1e-5, 0}};
    SynthesisTables* kept = xssNewSynthesisTables(fftl, kFs, 1.0, 70.0, 0.5, 4000.0);
    std::vector<double> y(fftl), fresh(fftl);
    uint32_t seed = 5;
    for (const Step& step : steps) {
        // The index of the step in the table, shown when a comparison fails.
        SCOPED_TRACE(&step - steps);
        randomSeed(++seed);
        ssUnvoicedBurst(kept, step.zeroPhase, step.row, step.weight, step.floor, 10.0, y.data());
        SynthesisTables* t = xssNewSynthesisTables(fftl, kFs, 1.0, 70.0, 0.5, 4000.0);
        // The burst from the kept tables has advanced the generator, so it is set back to the same
        // seed before the fresh burst.
        randomSeed(seed);
        ssUnvoicedBurst(t, step.zeroPhase, step.row, step.weight, step.floor, 10.0, fresh.data());
        ssFreeSynthesisTables(t);
        // A byte comparison is stricter than comparing values: it also tells 0.0 from -0.0 and
        // leaves no room for rounding differences.
        ASSERT_EQ(0, std::memcmp(y.data(), fresh.data(), y.size() * sizeof(double)));
    }
    ssFreeSynthesisTables(kept);
}

// ---------------------------------------------------------------------------------------
// The whole routine.

TEST(Synthesis, OutputLengthFollowsTheFrameCount) {
    for (long frames : {0L, 1L, 2L, 11L, 100L}) {
        Song song(frames);
        song.setF0(0, frames, 400.0);
        DoubleVector* y = synthesize(song, Options{});
        ASSERT_NE(y, nullptr);
        // One frame is 44.1 samples, and N frames span N - 1 hops. For 2 frames that is ceil(44.1)
        // + 1 = 46 samples, for 100 frames ceil(4365.9) + 1 = 4367. Zero or one frame has no hop
        // and gives a single zero sample.
        const long expected = frames <= 1 ? 1 : static_cast<long>(std::ceil(44.1 * (frames - 1))) + 1;
        EXPECT_EQ(y->length, expected) << frames;
        if (frames <= 1) {
            EXPECT_EQ(y->data[0], 0.0);
        }
        xdvfree(y);
    }
    // Twice the time scale: every frame covers twice the samples.
    Song song(100);
    Options o;
    o.timeScale = 2.0;
    DoubleVector* y = synthesize(song, o);
    EXPECT_EQ(y->length, static_cast<long>(std::ceil(88.2 * 99)) + 1);
    xdvfree(y);
}

// Output samples where a flat-spectrum, noiseless song has its pulse peaks.
std::vector<long> pulsePeaks(const std::vector<double>& y, size_t count) {
    double top = 0.0;
    for (double v : y) top = std::max(top, v);
    std::vector<long> peaks;
    for (size_t n = 1; n + 1 < y.size() && peaks.size() < count; ++n)
        if (y[n] > 0.5 * top && y[n] >= y[n - 1] && y[n] > y[n + 1]) peaks.push_back(static_cast<long>(n));
    return peaks;
}

TEST(Synthesis, PulsesLandOnTheirMarks) {
    struct Case {
        double f0;
        long unvoicedLead;  // frames of silence before voicing
        std::vector<long> peaks;
    };
    const Case cases[] = {
        {420.0, 0, {1, 211, 421, 631}},   // 210 Hz: one mark every 210 samples, origin at S + 1
        {300.0, 0, {1, 295, 589, 883}},   // every fs / 150 samples
        {30.0, 0, {1, 883, 1765, 2647}},  // raised to 100 Hz, a 50 Hz train
        // Voicing onset: the first mark lands where frame 7 starts (308.7), then 210 apart.
        {420.0, 7, {310, 520, 730}},
    };
    for (const Case& c : cases) {
        Song song(120);
        song.setF0(c.unvoicedLead, 120, c.f0);
        // Unvoiced lead frames get noise bursts; a near-silent envelope keeps them far below
        // the pulses.
        for (long r = 0; r < c.unvoicedLead; ++r)
            for (long k = 0; k < 513; ++k) song.specgram->data[r][k] = 1e-9;
        Options o;
        // With gdsd 0 no random group delay spreads the pulse, so its maximum stays on the mark.
        o.gdsd = 0.0;
        DoubleVector* y = synthesize(song, o);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(pulsePeaks(samples(y), c.peaks.size()), c.peaks) << c.f0 << " lead " << c.unvoicedLead;
        xdvfree(y);
    }
}

TEST(Synthesis, NoiselessVoicedSongIsDeterministic) {
    // gdsd 0 and -300 dB aperiodicity: no draw reaches the output and no frame is unvoiced,
    // so two seeds give the same waveform.
    Song song(200);
    song.setF0(0, 200, 440.0);
    Options o;
    o.gdsd = 0.0;
    randomSeed(1);
    DoubleVector* a = synthesize(song, o);
    randomSeed(2);
    DoubleVector* b = synthesize(song, o);
    ASSERT_EQ(a->length, b->length);
    double peak = 0.0;
    for (long n = 0; n < a->length; ++n) peak = std::max(peak, std::fabs(a->data[n]));
    EXPECT_GT(peak, 0.0);
    for (long n = 0; n < a->length; ++n) ASSERT_NEAR(a->data[n], b->data[n], 1e-12 * peak) << n;
    xdvfree(a);
    xdvfree(b);
}

TEST(Synthesis, LongTermSpectrumFollowsTheEnvelope) {
    // A broad +20 dB formant at 1.5 kHz on a flat floor; 200 Hz pulses with random group
    // delay for one second. The power of each harmonic, relative to the envelope at it, is
    // the same across 600 .. 3800 Hz.
    auto envelope = [](double f) { return 1.0 + 9.0 * std::exp(-std::pow((f - 1500.0) / 700.0, 2)); };
    // 1000 frames give 44057 samples, enough for the 32768 analysed from sample 2000 on. Starting
    // there skips the beginning, where few pulses overlap.
    Song song(1000);
    song.setF0(0, 1000, 400.0);
    song.setEnvelope(envelope);
    randomSeed(5);
    DoubleVector* y = synthesize(song, Options{});
    const long n = 32768;
    plain::cvec x(n, 0.0);
    for (long i = 0; i < n; ++i) {
        // A Hann window keeps the energy of a harmonic near its own bins, so strong harmonics by
        // the formant do not leak into weak ones.
        const double w = 0.5 - 0.5 * std::cos(2.0 * plain::kPi * i / n);
        x[i] = y->data[2000 + i] * w;
    }
    plain::cvec X = plain::fft(x);
    std::vector<double> offsets;
    for (int h = 3; h <= 19; ++h) {
        double power = 0.0;
        // Harmonics are 200 * 32768 / 44100, about 148.6 bins apart. Summing 60 bins on either
        // side takes in the line and its random spread without reaching into the neighbour's
        // range. Harmonic 3 at 600 Hz is centred on bin 446.
        const long centre = std::lround(h * 200.0 * n / kFs);
        for (long k = centre - 60; k <= centre + 60; ++k) power += std::norm(X[k]);
        // The summed power takes a factor of 10 and the envelope, an amplitude, a factor of 20, so
        // both are in dB of the same scale. Their difference is a constant gain if the output
        // follows the envelope.
        offsets.push_back(10.0 * std::log10(power) - 20.0 * std::log10(envelope(h * 200.0)));
    }
    const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*hi - *lo, 2.0) << "spread of harmonic level minus envelope, dB";
    xdvfree(y);
}

TEST(Synthesis, UnvoicedSongGetsOneBurstPerFrameButTheLast) {
    Song song(11);  // all F0 0
    Reports reports;
    DoubleVector* y = synthesize(song, Options{}, &reports);
    ASSERT_NE(y, nullptr);
    // This must stop the test on failure: the lines below read the first four entries and subtract
    // 4 from an unsigned size, which would wrap around.
    ASSERT_GE(reports.percents.size(), 4u);
    EXPECT_EQ(std::vector<int>(reports.percents.begin(), reports.percents.begin() + 3),
              (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(reports.percents.back(), 100);
    // Everything between the preparation and the end is a burst: bursts at 0, 44.1, ...
    // 396.9 samples, one per frame except the last.
    EXPECT_EQ(reports.percents.size() - 4, 10u);
    EXPECT_EQ(reports.percents[3], 65);
    double energy = 0.0;
    for (long i = 0; i < y->length; ++i) energy += y->data[i] * y->data[i];
    EXPECT_GT(energy, 0.0);
    xdvfree(y);
}

TEST(Synthesis, UnvoicedBurstsStepByExactlyOneMillisecond) {
    // At 11540 Hz the hop is 11.54 samples; 25 hops of fs / 1000 add up to just under 288.5,
    // so burst 25 starts at sample 288 (a hop of fs * 0.001 is one ulp longer and reaches
    // 288.5, which rounds up to 289). The bursts are rebuilt one by one with the same seed.
    const double fs = 11540.0;
    const long fftl = 64, bursts = 30;
    Song song(40, fftl / 2 + 1);  // all F0 0, flat spectrum 1
    Options o;
    o.fs = fs;
    randomSeed(9);
    DoubleVector* y = synthesize(song, o);
    ASSERT_NE(y, nullptr);

    SynthesisTables* t = xssNewSynthesisTables(fftl, fs, 1.0, o.gdbw, o.gdsd, o.corner);
    randomSeed(9);
    // Leaves room for the last burst, which starts near sample 335 and ends below index 400.
    std::vector<double> buffer(1000, 0.0);
    std::vector<long> starts;
    double S = 0.0;
    for (long k = 0; k < bursts; ++k) {
        const long p0 = ssUnvoicedBurst(t, 0, song.specgram->data[0], nullptr, 1e-5, S, t->scratch.pulse);
        starts.push_back(p0);
        // Overlap-adds the burst from one sample after its rounded start. Buffer index fftl / 2
        // corresponds to output sample 0, hence the offset in the comparison below.
        for (long i = 0; i < fftl; ++i) buffer[p0 + 1 + i] += t->scratch.pulse[i];
        // Adding the hop repeatedly is deliberate: computing k * fs / 1000 would round differently
        // and could move burst 25 across the half-sample boundary.
        S += fs / 1000.0;
    }
    ssFreeSynthesisTables(t);
    ASSERT_EQ(starts[25], 288);
    // Output samples reached by the first `bursts` bursts only.
    const long checked = starts.back() + 1 - fftl / 2;
    ASSERT_LT(checked, y->length);
    double peak = 0.0;
    for (long n = 0; n < checked; ++n) peak = std::max(peak, std::fabs(buffer[fftl / 2 + n]));
    ASSERT_GT(peak, 0.0);
    for (long n = 0; n < checked; ++n) ASSERT_NEAR(y->data[n], buffer[fftl / 2 + n], 1e-12 * peak) << n;
    xdvfree(y);
}

TEST(Synthesis, RefusesMalformedDataAndParameters) {
    struct Case {
        const char* name;
        long cols;
        double pitchScale, frameShift, fs, timeScale;
        const char* message;
    };
    const char* format = "straight synth: wrong format of analysis data\n";
    const char* parameter = "straight synth: wrong parameter value\n";
    // The first case is the accepted control, marked by an empty message. A column count fixes the
    // transform length at 2 * cols - 2, so 512 columns would mean 1022 points and a single column
    // none at all.
    const Case cases[] = {
        {"513 columns", 513, 0.5, 1.0, kFs, 1.0, ""},
        {"512 columns", 512, 0.5, 1.0, kFs, 1.0, format},
        {"1 column", 1, 0.5, 1.0, kFs, 1.0, format},
        {"zero pitch scale", 513, 0.0, 1.0, kFs, 1.0, parameter},
        {"zero frame shift", 513, 0.5, 0.0, kFs, 1.0, parameter},
        {"negative fs", 513, 0.5, 1.0, -kFs, 1.0, parameter},
        {"NaN time scale", 513, 0.5, 1.0, kFs, kNaN, parameter},
        {"endless time scale", 513, 0.5, 1.0, kFs, 1e30, parameter},
    };
    for (const Case& c : cases) {
        Song song(20, c.cols);
        song.setF0(0, 20, 400.0);
        Options o;
        o.pitchScale = c.pitchScale;
        o.frameShift = c.frameShift;
        o.fs = c.fs;
        o.timeScale = c.timeScale;
        PrinterCapture capture;
        DoubleVector* y = synthesize(song, o);
        EXPECT_EQ(capture.text(), c.message) << c.name;
        // A refusal must print its message and return null, and an accepted input must do neither.
        EXPECT_EQ(y == nullptr, *c.message != '\0') << c.name;
        xdvfree(y);
    }
    // Aperiodicity shorter than the song, or without bands.
    for (long apRows : {19L, 0L}) {
        Song song(20);
        // The original matrix is released before the pointer is replaced; the Song destructor then
        // frees the replacement.
        xdmfree(song.ap);
        song.ap = xdmalloc(apRows, apRows == 0 ? 0 : 513);
        PrinterCapture capture;
        EXPECT_EQ(synthesize(song, Options{}), nullptr);
        EXPECT_EQ(capture.text(), format);
    }
}

TEST(Synthesis, HostileValuesNeitherCrashNorHang) {
    // Every look-up derived from data stays in range and every loop advances.
    struct Case {
        const char* name;
        std::function<void(Song&)> set;
    };
    const Case cases[] = {
        {"NaN F0", [](Song& s) { s.setF0(10, 30, kNaN); }},
        {"infinite F0", [](Song& s) { s.setF0(10, 30, kInf); }},
        {"huge F0", [](Song& s) { s.setF0(10, 30, 1e300); }},
        {"negative F0", [](Song& s) { s.setF0(10, 30, -5.0); }},
        // Midpoint rule without the floor: voiced frames around an unvoiced middle make the
        // pulse take the frame's own, tiny F0 and step far past the map.
        {"tiny F0 across a gap",
         [](Song& s) {
             s.setF0(0, 6, 1e-3);
             s.setF0(6, 16, 0.0);
         }},
        {"denormal F0 across a gap",
         [](Song& s) {
             s.setF0(0, 6, 5e-324);
             s.setF0(6, 16, 0.0);
         }},
        {"negative and NaN spectrum",
         [](Song& s) {
             s.specgram->data[5][7] = -1.0;
             s.specgram->data[20][3] = kNaN;
             s.specgram->data[25][9] = kInf;
         }},
        {"NaN aperiodicity", [](Song& s) { s.ap->data[12][100] = kNaN; }},
    };
    for (const Case& c : cases) {
        Song song(40);
        song.setF0(0, 40, 400.0);
        // A built-in unvoiced gap makes the cases pass through both voiced and unvoiced code. The
        // case's own change comes last so that it can override these values.
        song.setF0(30, 35, 0.0);
        c.set(song);
        DoubleVector* y = synthesize(song, Options{});
        ASSERT_NE(y, nullptr) << c.name;
        // Bad data must not alter the length, which depends on the frame count alone: ceil(1719.9)
        // + 1 = 1721.
        EXPECT_EQ(y->length, static_cast<long>(std::ceil(44.1 * 39)) + 1) << c.name;
        xdvfree(y);
    }
    // A caller's map with values outside the song and NaN.
    Song song(40);
    song.setF0(0, 40, 400.0);
    DoubleVector* map = xdvalloc(2000);
    // Apart from the NaN at multiples of 7, the map cycles through -40, -10, 20, 50 and 80. For a
    // 40-frame song just the 20 is a valid frame position, and neighbouring entries jump back and
    // forth.
    for (long j = 0; j < map->length; ++j) map->data[j] = (j % 7 == 0) ? kNaN : (j % 5) * 30.0 - 40.0;
    Options o;
    o.cpimap = map;
    DoubleVector* y = synthesize(song, o);
    EXPECT_NE(y, nullptr);
    xdvfree(y);
    xdvfree(map);
}

// ---------------------------------------------------------------------------------------
// The entry from the engine records.

struct Records : ::testing::Test {
    // The sampling rate has to be set before the configuration is created from the parameters, and
    // the three records are created from that configuration. TearDown frees them in the opposite
    // sense, with the configuration last.
    void SetUp() override {
        straightInitConfigParams(&params, kParamsVersion, kEngine2000);
        params.samplingFrequency = kFs;
        config = straightConfigInitialize(&params);
        source = straightSourceInitialize(config, nullptr);
        specgram = straightSpecgramInitialize(config, nullptr);
        synth = straightSynthInitialize(config, nullptr);
    }
    void TearDown() override {
        straightSynthFree(synth);
        straightSourceFree(source);
        straightSpecgramFree(specgram);
        straightConfigFree(config);
    }
    // Gives the records a constant F0, a flat spectrum and noiseless aperiodicity. Storage for the
    // given number of frames is allocated before the frames are written one at a time.
    void fill(long frames, double f0) {
        straightSourceAllocF0(config, source, frames);
        straightSourceAllocAp(config, source, frames);
        straightSpecgramAlloc(config, specgram, frames);
        std::vector<double> ap(513, kSilentDb), spectrum(513, 1.0);
        for (long k = 0; k < frames; ++k) {
            straightSourceSetF0(config, source, k, f0);
            straightSourceSetApFrame(config, source, k, ap.data(), 513);
            straightSpecgramSetFrame(config, specgram, k, spectrum.data(), 513);
        }
    }
    StraightConfigParams params;
    StraightConfig* config = nullptr;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    StraightSynth* synth = nullptr;
};

struct StatusProbe {
    StraightSynth* synth;
    std::vector<int> statuses, percents;
    // Samples the record's status while the synthesis is still running, which could not be
    // observed after the call returns. `self` must point to a live StatusProbe.
    static int callback(StraightConfig*, int32_t, int32_t percent, void* self) {
        auto* p = static_cast<StatusProbe*>(self);
        p->statuses.push_back(p->synth->status);
        p->percents.push_back(percent);
        return 0;
    }
};

TEST_F(Records, ComputeRunsTheSynthesisAndReportsProgress) {
    fill(50, 400.0);
    StatusProbe probe{synth, {}, {}};
    straightSetCallback(config, kProgressSynthesis, StatusProbe::callback, &probe);
    ASSERT_EQ(straightSynthCompute(config, source, specgram, synth, 0.5, 1.0, 1.0), 1);
    EXPECT_EQ(synth->status, kSynthStatusDone);
    int32_t length = 0;
    ASSERT_NE(straightSynthGetSignal(synth, &length), nullptr);
    EXPECT_EQ(length, static_cast<int32_t>(std::ceil(44.1 * 49)) + 1);
    ASSERT_GT(probe.percents.size(), 4u);
    EXPECT_EQ(std::vector<int>(probe.percents.begin(), probe.percents.begin() + 3),
              (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(probe.percents.back(), 100);
    // Skips the three preparation reports and the closing 100, leaving the pulses, which share the
    // range from 5 to 65.
    for (size_t i = 3; i + 1 < probe.percents.size(); ++i) {
        EXPECT_GE(probe.percents[i], 5);
        EXPECT_LE(probe.percents[i], 65);  // every report is a voiced pulse
    }
    // Holds for the 100 percent report too: the status turns to done after the last callback.
    for (int s : probe.statuses) EXPECT_EQ(s, kSynthStatusRunning);
    // A second synthesis replaces the first signal (the sanitizer build sees any leak).
    ASSERT_EQ(straightSynthCompute(config, source, specgram, synth, 0.5, 1.0, 1.0), 1);
}

TEST_F(Records, EngineIdPicksLegacyMode) {
    fill(60, 400.0);
    synth->params.gdsd = 0.0;  // deterministic output, so modes can be compared
    for (int32_t engine : {kEngine1008, kEngine2000}) {
        synth->params.engineVersionId = engine;
        ASSERT_EQ(straightSynthCompute(config, source, specgram, synth, 0.5, 1.0, 1.0), 1);
        const int legacy = engine == kEngine1008 ? 1 : 0;
        const StraightSynthParams& p = synth->params;
        // The expected signal comes from calling the routine directly with the mode the engine id
        // should select; `other` uses the opposite mode. The record's signal must match the first
        // and clearly differ from the second, otherwise a mode switch without effect would go
        // unnoticed.
        DoubleVector* direct = xstraightSynthTB07ca(
            specgram->specgram, source->f0Slots[0], source->ap, nullptr, 0.5, 1.0, 1.0, p.gdbw,
            p.gdsd, p.gdCornerFrequency, p.gdsdPeriodRatio, 1.0, kFs, 1, p.zeroPhase,
            p.randomGroupDelay, p.gdsdFromPeriod, legacy, nullptr, nullptr);
        DoubleVector* other = xstraightSynthTB07ca(
            specgram->specgram, source->f0Slots[0], source->ap, nullptr, 0.5, 1.0, 1.0, p.gdbw,
            p.gdsd, p.gdCornerFrequency, p.gdsdPeriodRatio, 1.0, kFs, 1, p.zeroPhase,
            p.randomGroupDelay, p.gdsdFromPeriod, 1 - legacy, nullptr, nullptr);
        double same = 0.0, differ = 0.0;
        for (long n = 0; n < direct->length; ++n) {
            same = std::max(same, std::fabs(direct->data[n] - synth->signal->data[n]));
            differ = std::max(differ, std::fabs(other->data[n] - synth->signal->data[n]));
        }
        EXPECT_LT(same, 1e-9) << engine;
        EXPECT_GT(differ, 1e-3) << engine;
        xdvfree(direct);
        xdvfree(other);
    }
}

TEST_F(Records, FailureLeavesNoSignal) {
    fill(20, 400.0);
    // A successful run comes first so that there is an old signal for the failing run to discard.
    ASSERT_EQ(straightSynthCompute(config, source, specgram, synth, 0.5, 1.0, 1.0), 1);
    PrinterCapture capture;
    EXPECT_EQ(straightSynthCompute(config, source, specgram, synth, 0.0, 1.0, 1.0), 0);
    EXPECT_EQ(capture.text(), "straight synth: wrong parameter value\nstraight synthesis failed\n");
    EXPECT_EQ(synth->signal, nullptr);
    // Done means the run has ended, not that it succeeded; failure shows in the return value of 0
    // and the null signal.
    EXPECT_EQ(synth->status, kSynthStatusDone);
    EXPECT_EQ(straightSynthCompute(nullptr, source, specgram, synth, 0.5, 1.0, 1.0), 0);
}

}  // namespace
