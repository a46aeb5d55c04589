#include "straight/synthesis.h"

#include <algorithm>
#include <cmath>

#include "signal/matrix.h"
#include "signal/ops.h"
#include "signal/printer.h"
#include "signal/vector.h"
#include "straight/aperiodic.h"
#include "straight/envelope.h"
#include "straight/group_delay.h"
#include "straight/records.h"
#include "straight/synthesis_constants.h"
#include "straight/synthesis_tables.h"

namespace {

constexpr const char* kRoutine = "xstraightSynthTB07ca";

bool isPowerOfTwo(long n) { return n >= 2 && (n & (n - 1)) == 0; }

bool isUsable(double x) { return std::isfinite(x) && x > 0.0; }

// The map entry at sample position S (rounded half up). Positions past the end read the
// last entry, which is where every entry past the song already stands (f0len - 1), so the
// map behaves as if extended indefinitely; positions before 0 (or NaN) read entry 0.
double mapAt(const DoubleVector* map, double S) {
    const double j = roundHalfUp(S);
    if (!(j > 0.0)) return map->data[0];
    if (j >= static_cast<double>(map->length - 1)) return map->data[map->length - 1];
    return map->data[static_cast<long>(j)];
}

// Frame index of a frame position: rounded half up, limited to 0 .. f0len - 1 (NaN gives 0).
long frameOf(double position, long f0len) {
    const double r = roundHalfUp(position);
    if (!(r > 0.0)) return 0;
    if (r >= static_cast<double>(f0len - 1)) return f0len - 1;
    return static_cast<long>(r);
}

// Adds the tables' finished event into the buffer at p0 + 1, cut at both buffer ends.
void addEvent(double* buffer, long nsyn, const double* y, long fftl, long p0) {
    const long start = p0 + 1;
    const long first = std::max(0L, -start);
    const long end = std::min(fftl, nsyn - start);
    for (long i = first; i < end; ++i) buffer[start + i] += y[i];
}

struct TimeMaps {
    DoubleVector* cpimap = nullptr;      // sample -> frame position
    DoubleVector* frameStart = nullptr;  // frame -> sample position (f0len values)
    long nsyn = 0;
    long length = 0;  // L
};

void freeMaps(TimeMaps& m) {
    xdvfree(m.cpimap);
    xdvfree(m.frameStart);
}

// Builds the sample-to-frame map, the output length and the frame-to-sample map. False
// (with the message printed) when the buffer would be too long or the interpolation fails.
bool buildTimeMaps(TimeMaps& m, const DoubleVector* given, long f0len, long fftl, double fs,
                   double frameShiftMs, double timeScale) {
    const double last = static_cast<double>(f0len - 1);
    const double margin = roundHalfUp(kMapMarginSeconds * fs);
    long copied;
    if (given == nullptr) {
        const double nsynd = static_cast<double>(f0len) * timeScale * (frameShiftMs / 1000.0) * fs +
                             kBufferPadFftLengths * static_cast<double>(fftl) + 1.0;
        if (!(nsynd + margin < kMaxSynthesisSamples)) {
            spMessage("straight synth: wrong parameter value\n");
            return false;
        }
        spDebug(10, kRoutine, "nsynd = %f, %ld\n", nsynd, static_cast<long>(nsynd));
        m.nsyn = static_cast<long>(roundHalfUp(nsynd));
        copied = m.nsyn;
        m.cpimap = xdvalloc(m.nsyn + static_cast<long>(margin));
        for (long j = 0; j < m.nsyn; ++j) {
            m.cpimap->data[j] =
                std::min(static_cast<double>(j) * 1000.0 / fs / frameShiftMs / timeScale, last);
        }
    } else {
        copied = given->length;
        if (!(static_cast<double>(copied) + kBufferPadFftLengths * static_cast<double>(fftl) +
                  margin < kMaxSynthesisSamples)) {
            spMessage("straight synth: wrong parameter value\n");
            return false;
        }
        m.nsyn = static_cast<long>(kBufferPadFftLengths) * fftl + copied;
        m.cpimap = xdvalloc(copied + static_cast<long>(margin));
        std::copy(given->data, given->data + copied, m.cpimap->data);
    }
    long C = copied;
    for (long j = 0; j < copied; ++j) {
        if (m.cpimap->data[j] >= last) {
            C = j;
            break;
        }
    }
    for (long j = copied; j < m.cpimap->length; ++j) m.cpimap->data[j] = last;
    spDebug(10, kRoutine, "nsyn = %ld, cpimap->length = %ld\n", m.nsyn, m.cpimap->length);
    m.length = C + 1;
    if (m.cpimap->length == 0) {
        // An empty caller map with no margin: nothing to look frames up in.
        spMessage("Error: straight_synth_tb06ca\n");
        return false;
    }

    // Frame k starts where the map (cpimap[j], j), j = 0 .. C, reaches k.
    const long points = std::min(C + 1, m.cpimap->length);
    DoubleVector x{points, m.cpimap->data, nullptr};
    DoubleVector* samples = xdvalloc(points);
    for (long j = 0; j < points; ++j) samples->data[j] = static_cast<double>(j);
    DoubleVector* frames = xdvalloc(f0len);
    for (long k = 0; k < f0len; ++k) frames->data[k] = static_cast<double>(k);
    m.frameStart = xdvinterp1l(&x, samples, frames);
    xdvfree(frames);
    xdvfree(samples);
    if (m.frameStart == nullptr) {
        spMessage("Error: straight_synth_tb06ca\n");
        return false;
    }
    return true;
}

struct Song {
    const DoubleMatrix* specgram;
    const double* f0;
    const DoubleMatrix* ap;
    long f0len;
    double apff;
    double G;  // largest spectral value, >= 0
};

struct Progress {
    SynthProgressCallback callback;
    void* userData;
    void report(int32_t percent) const {
        if (callback != nullptr) callback(kProgressSynthesis, percent, userData);
    }
};

// Pitch of the mark on frame `row`: the frame's F0 raised to the floor, or the unvoiced
// stand-in, then (outside legacy mode) the midpoint rule; scaled by pitchScale.
double markPitch(const Song& song, const DoubleVector* cpimap, long row, double S, double fs,
                 double pitchScale, int legacyMode) {
    const double* f0 = song.f0;
    const double floorF0 = kMinPulseF0Hz / pitchScale;
    // A NaN F0 steps like an unvoiced frame.
    const double z = f0[row] > 0.0 ? std::max(f0[row], floorF0) : kUnvoicedStepF0Hz;
    double F0p = pitchScale * z;
    if (legacyMode != 1) {
        // Midpoint rule: when this frame and the frame under the tentative next mark are both
        // voiced, take the pitch of the frame halfway between them.
        const double S2 = S + fs / F0p;
        const long Lc = frameOf(mapAt(cpimap, S2), song.f0len);
        if (!(f0[Lc] <= 0.0) && !(f0[row] <= 0.0)) {
            const double t = f0[frameOf((static_cast<double>(Lc + row)) * 0.5, song.f0len)];
            // The second branch has no floor: a very low F0 gives a long step, which the
            // bounded map look-up above and the loop's end test absorb.
            F0p = t > 0.0 ? pitchScale * std::max(t, floorF0) : pitchScale * f0[row];
        }
    }
    // A pitch above Nyquist cannot be a period; holding it there also keeps every step at
    // two samples or more.
    if (std::isnan(F0p)) F0p = pitchScale * kUnvoicedStepF0Hz;
    return std::min(F0p, 0.5 * fs);
}

}  // namespace

long ssVoicedPulse(SynthesisTables* t, const PulseSettings& settings, const double* specRow,
                   double floor, const double* apRow, double S, double F0p) {
    SynthesisScratch& s = t->scratch;
    const long fftl = t->fftl;
    const double T = t->fs / F0p;
    const double* lowCut = nullptr;
    const double* weight = nullptr;
    if (settings.legacyMode == 1) {
        ssLegacyWeight(t->fs, fftl, kLegacyCentreRatio * F0p, kLegacyVoicedSlope / F0p,
                       s.legacyWeight);
        weight = s.legacyWeight;
    } else {
        lowCut = ssLowCutResponseCached(t, T);
    }
    ssEnvelopeCepstrum(t, specRow, weight, floor, s.cepstrum);
    // The pulse spectrum is kept in polar form: log magnitude of bins 0 .. N/2 and the phase
    // of every bin, so that the delay and the random phase are additions.
    ssMinimumPhaseLogSpectrum(t, s.cepstrum, settings.zeroPhase, s.logMagnitude, s.phase);
    for (long k = 1; k < fftl / 2; ++k) s.phase[fftl - k] = -s.phase[k];

    const long p0 = static_cast<long>(roundHalfUp(S));
    const double frac = settings.subSampleShift == 1 ? S - static_cast<double>(p0) : 0.0;
    ssSubSampleDelayPhase(s.phase, t->delayRamp->data, fftl, frac);
    if (settings.randomGroupDelay == 1) {
        if (settings.gdsdFromPeriod == 1) t->gdsd = settings.gdsdPeriodRatio * 1000.0 / F0p;
        ssRandomPhase(t, s.groupDelay);
        for (long k = 0; k < fftl; ++k) s.phase[k] += s.groupDelay[k];
    }
    ssAperiodicWeights(apRow, s.apColumns, fftl, t->aperiodicWeight->data,
                       t->periodicWeight->data);
    ssVoicedMix(t, s.logMagnitude, s.phase, F0p, lowCut, settings.legacyMode == 1 ? 0 : 1,
                s.pulse);
    return p0;
}

long ssUnvoicedBurst(SynthesisTables* t, int zeroPhase, const double* specRow, const double* weight,
                     double floor, double S) {
    SynthesisScratch& s = t->scratch;
    ssEnvelopeCepstrum(t, specRow, weight, floor, s.cepstrum);
    ssMinimumPhaseLogSpectrum(t, s.cepstrum, zeroPhase, s.logMagnitude, s.phase);
    ssNoiseBurst(t, s.logMagnitude, s.phase, s.pulse);
    return static_cast<long>(roundHalfUp(S));
}

DoubleVector* xstraightSynthTB07ca(const DoubleMatrix* specgram, const DoubleVector* f0,
                                   const DoubleMatrix* ap, const DoubleVector* cpimap,
                                   double pitchScale, double frequencyScale, double timeScale,
                                   double gdbw, double gdsd, double gdCornerFrequency,
                                   double gdsdPeriodRatio, double frameShiftMs, double fs,
                                   int subSampleShift, int zeroPhase, int randomGroupDelay,
                                   int gdsdFromPeriod, int legacyMode,
                                   SynthProgressCallback progress, void* userData) {
    // 1. Validation.
    if (specgram == nullptr || f0 == nullptr || ap == nullptr) {
        spMessage("straight synth: wrong format of analysis data\n");
        return nullptr;
    }
    const long cols = specgram->cols;
    const long fftl = 2 * cols - 2;
    const long f0len = std::min(specgram->rows, f0->length);
    // The aperiodicity must cover every synthesised frame with at least one band.
    if (!isPowerOfTwo(fftl) || ap->rows < f0len || ap->cols < 1) {
        spMessage("straight synth: wrong format of analysis data\n");
        return nullptr;
    }
    // Zero is refused outright; negative and non-finite values would run the marks
    // backwards or nowhere, so they are refused with it.
    if (!isUsable(frameShiftMs) || !isUsable(fs) || !isUsable(pitchScale) ||
        !isUsable(frequencyScale) || !isUsable(timeScale)) {
        spMessage("straight synth: wrong parameter value\n");
        return nullptr;
    }

    // 2. Transforms (planned once, inside the tables).
    SynthesisTables* t =
        xssNewSynthesisTables(fftl, fs, frequencyScale, gdbw, gdsd, gdCornerFrequency);
    if (t == nullptr) {
        spMessage("straight analysis: cannot initialize FFT.\n");
        return nullptr;
    }
    const Progress report{progress, userData};
    report.report(kProgressStart);

    // 3. Time maps.
    TimeMaps maps;
    if (!buildTimeMaps(maps, cpimap, f0len, fftl, fs, frameShiftMs, timeScale)) {
        freeMaps(maps);
        ssFreeSynthesisTables(t);
        return nullptr;
    }
    report.report(kProgressMapsReady);
    const long nsyn = maps.nsyn;
    DoubleVector* buffer = xdvalloc(nsyn);

    // 5. Statistics.
    Song song{specgram, f0->data, ap, f0len, 0.0, 0.0};
    double sumF0 = 0.0;
    long voiced = 0;
    for (long k = 0; k < f0len; ++k) {
        if (f0->data[k] > 0.0) {
            sumF0 += f0->data[k];
            ++voiced;
        }
    }
    const double meanF0 = voiced > 0 ? sumF0 / static_cast<double>(voiced) : kDefaultMeanF0Hz;
    for (long r = 0; r < specgram->rows; ++r) {
        for (long c = 0; c < cols; ++c) song.G = std::max(song.G, specgram->data[r][c]);
    }
    report.report(kProgressTablesReady);

    // 6.
    song.apff = static_cast<double>(ap->cols - 1) / static_cast<double>(cols - 1);
    ssSetAperiodicityLayout(t, ap->cols, song.apff);
    const long maxidx = nsyn - fftl - kMarkEndMargin;
    spDebug(10, kRoutine, "apff = %f, maxidx = %ld, f0len = %ld\n", song.apff, maxidx, f0len);

    const PulseSettings settings{subSampleShift, zeroPhase,  randomGroupDelay,
                                 gdsdFromPeriod, legacyMode, gdsdPeriodRatio};
    const double* F0 = f0->data;
    const double burstHop = std::max(fs / kBurstsPerSecond, 1.0);

    // 7. Voiced pass: one mark per period, a pulse on every voiced mark.
    double F = 0.0;
    if (maxidx > 0) {
        double S = 0.0;
        double R = 0.0;
        const double voicedFloor = song.G * kVoicedFloorRatio;
        while (std::ceil(R) < static_cast<double>(f0len - 1)) {
            const long row = frameOf(mapAt(maps.cpimap, S), f0len);
            const double F0p = markPitch(song, maps.cpimap, row, S, fs, pitchScale, legacyMode);
            F = fs / F0p;
            if (F0[row] > 0.0) {
                const long p0 =
                    ssVoicedPulse(t, settings, specgram->data[row], voicedFloor, ap->data[row], S, F0p);
                addEvent(buffer->data, nsyn, t->scratch.pulse, fftl, p0);
                report.report(kProgressTablesReady +
                              static_cast<int32_t>(roundHalfUp(S * kProgressVoicedSpan /
                                                               static_cast<double>(maxidx))));
            }
            S += F;
            R = static_cast<double>(frameOf(mapAt(maps.cpimap, S), f0len));
            // Voicing onset: the first mark after an unvoiced stretch lands where voicing
            // starts, but at least one sample after the mark just processed.
            const long next = static_cast<long>(R);
            if (F0[row] == 0.0 && F0[next] > 0.0) {
                for (long j = row; j <= next; ++j) {
                    if (F0[j] > 0.0) {
                        S = std::max(S - F + 1.0, maps.frameStart->data[j]);
                        break;
                    }
                }
            }
            if (!(static_cast<double>(maxidx) > S)) break;
        }
    }

    // 9. Unvoiced pass: a burst every 1 ms on unvoiced frames. Until the first burst the hop
    // is the voiced pass's last step (1 ms when it placed no mark).
    if (F == 0.0) F = burstHop;
    const double* unvoicedWeight = nullptr;
    if (legacyMode == 1) {
        const double A = kLegacyCentreRatio * meanF0 * pitchScale;
        ssLegacyWeight(fs, fftl, A, kLegacyUnvoicedSlope / A, t->scratch.legacyUnvoicedWeight);
        unvoicedWeight = t->scratch.legacyUnvoicedWeight;
    }
    {
        const long lim = nsyn - fftl - 1;
        const double unvoicedFloor = song.G * kUnvoicedFloorRatio;
        double S = 0.0;
        double v = 0.0;
        while (std::trunc(S) < static_cast<double>(lim) &&
               std::trunc(v) < static_cast<double>(f0len - 1)) {
            const long row = frameOf(mapAt(maps.cpimap, S), f0len);
            if (F0[row] == 0.0) {
                const long p0 = ssUnvoicedBurst(t, zeroPhase, specgram->data[row], unvoicedWeight,
                                                unvoicedFloor, S);
                addEvent(buffer->data, nsyn, t->scratch.pulse, fftl, p0);
                F = burstHop;
                report.report(kProgressUnvoicedStart +
                              static_cast<int32_t>(roundHalfUp(S * kProgressUnvoicedSpan /
                                                               static_cast<double>(lim))));
            }
            S += F;
            v = roundHalfUp(mapAt(maps.cpimap, S));
        }
    }

    // 10. Output: sample n is buffer index fftl/2 + n.
    DoubleVector* result = xdvalloc(maps.length);
    for (long n = 0; n < maps.length && fftl / 2 + n < nsyn; ++n) {
        result->data[n] = buffer->data[fftl / 2 + n];
    }
    xdvfree(buffer);
    freeMaps(maps);
    ssFreeSynthesisTables(t);
    report.report(kProgressDone);
    return result;
}

namespace {

int dispatchProgress(int32_t kind, int32_t percent, void* userData) {
    return straightCallbackDispatch(kind, percent, static_cast<StraightConfig*>(userData));
}

}  // namespace

int straightSynthCompute(StraightConfig* config, StraightSource* source, StraightSpecgram* specgram,
                         StraightSynth* synth, double pitchScale, double frequencyScale,
                         double timeScale) {
    if (config == nullptr || source == nullptr || specgram == nullptr || synth == nullptr) return 0;
    spDebug(50, "straightSynthCompute", "in\n");
    synth->status = kSynthStatusRunning;
    xdvfree(synth->signal);
    synth->signal = nullptr;
    const StraightSynthParams& p = synth->params;
    const int legacyMode = p.engineVersionId >= 0 && p.engineVersionId <= kEngine1008 ? 1 : 0;
    const DoubleVector* f0 = source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
    synth->signal = xstraightSynthTB07ca(
        specgram->specgram, f0, source->ap, nullptr, pitchScale, frequencyScale, timeScale, p.gdbw,
        p.gdsd, p.gdCornerFrequency, p.gdsdPeriodRatio, config->params.frameShiftMs,
        config->params.samplingFrequency, 1, p.zeroPhase, p.randomGroupDelay, p.gdsdFromPeriod,
        legacyMode, dispatchProgress, config);
    synth->status = kSynthStatusDone;
    if (synth->signal == nullptr) {
        spMessage("straight synthesis failed\n");
        return 0;
    }
    spDebug(10, "straightSynthCompute", "straight synthesis done\n");
    return 1;
}
