#pragma once
// The synthesis: a whole song's F0 contour, aperiodicity and spectrogram turned into one
// waveform by pitch-synchronous overlap-add of minimum-phase pulses (voiced frames) and
// 1 ms noise bursts (unvoiced frames). Times are in samples unless named otherwise,
// frequencies in Hz, gdsd in ms. straightSynthCompute (records.h) is the entry from the
// engine records.

#include <cstdint>

struct DoubleMatrix;
struct DoubleVector;
struct SynthesisTables;
struct SynthRowSource;

// Progress reports: kind is always 64 (synthesis), percent 0 .. 100.
typedef int (*SynthProgressCallback)(int32_t kind, int32_t percent, void* userData);

// The per-pulse switches of one call.
struct PulseSettings {
    int subSampleShift;    // 1: delay each pulse by the fraction of its position
    int zeroPhase;         // 1: skip the minimum-phase folding
    int randomGroupDelay;  // 1: randomise the group delay of voiced pulses
    int gdsdFromPeriod;    // 1: gdsd = gdsdPeriodRatio times each pulse's period
    int legacyMode;        // 1: engine 1008 behaviour (legacy weights, no low-cut, no decay)
    double gdsdPeriodRatio;
};

// Synthesises the song. Inputs (read only, owned by the caller):
//   specgram  rows = frames, fftl/2 + 1 columns of non-negative magnitudes (fftl a power of
//             two); column k is frequency k fs / fftl;
//   f0        Hz per frame, 0 = unvoiced (noise), > 0 voiced (pulses), < 0 neither;
//   ap        at least f0len rows of dB values (0 dB = fully aperiodic), >= 1 column;
//   cpimap    optional sample-to-frame map (null: built from the frame shift).
// f0len = min(specgram rows, f0 length). Returns a new vector of L = C + 1 samples (C: the
// first sample whose frame position reaches f0len - 1), unscaled and unclipped, owned by the
// caller; null after printing a message when the analysis data have the wrong format or a
// parameter is 0, negative or not finite. Progress goes to `progress` when it is not null,
// always on the calling thread. Pulses and bursts are computed on defaultThreadCount()
// threads (signal/threads.h); the result and the generator's final state do not depend on
// their number.
DoubleVector* xstraightSynthTB07ca(const DoubleMatrix* specgram, const DoubleVector* f0,
                                   const DoubleMatrix* ap, const DoubleVector* cpimap,
                                   double pitchScale, double frequencyScale, double timeScale,
                                   double gdbw, double gdsd, double gdCornerFrequency,
                                   double gdsdPeriodRatio, double frameShiftMs, double fs,
                                   int subSampleShift, int zeroPhase, int randomGroupDelay,
                                   int gdsdFromPeriod, int legacyMode,
                                   SynthProgressCallback progress, void* userData);

// xstraightSynthTB07ca with the rows read from `rows` (straight/row_source.h) in blocks of
// frames instead of from whole-song matrices, and the sample-to-frame map built from the
// frame shift; f0len = min(rows->frames, f0 length). The same result, the same progress
// reports; null after a message also when the source fails ("straight synthesis: cannot
// read the frames"). Runs on defaultThreadCount() threads (signal/threads.h); the result
// does not depend on their number.
DoubleVector* xstraightSynthRows(const SynthRowSource* rows, const DoubleVector* f0,
                                 double pitchScale, double frequencyScale, double timeScale,
                                 double gdbw, double gdsd, double gdCornerFrequency,
                                 double gdsdPeriodRatio, double frameShiftMs, double fs,
                                 int subSampleShift, int zeroPhase, int randomGroupDelay,
                                 int gdsdFromPeriod, int legacyMode,
                                 SynthProgressCallback progress, void* userData);

// Where a streamed synthesis hands its samples: write(samples, count, userData) takes the
// next `count` output samples (count >= 1), in order, on one thread at a time (a pool
// thread or the calling one); it returns 1, or 0 to make the synthesis fail.
// Samples are handed on once `stretch` of them are finished (0: 64 Ki, 512 KiB), and the
// rest at the end.
struct SynthSampleSink {
    int (*write)(const double* samples, long count, void* userData);
    void* userData;
    long stretch = 0;
};

// xstraightSynthRows with the output handed to `sink` as it is finished instead of held:
// memory no longer grows with the song. The same samples, the same progress reports and
// generator state. Returns the number of samples written (L), or -1 after a message when
// the synthesis fails or the sink refuses samples ("straight synthesis: cannot keep the
// samples").
long xstraightSynthRowsToSink(const SynthRowSource* rows, const DoubleVector* f0, const SynthSampleSink* sink,
                              double pitchScale, double frequencyScale, double timeScale,
                              double gdbw, double gdsd, double gdCornerFrequency,
                              double gdsdPeriodRatio, double frameShiftMs, double fs,
                              int subSampleShift, int zeroPhase, int randomGroupDelay,
                              int gdsdFromPeriod, int legacyMode,
                              SynthProgressCallback progress, void* userData);

// Samples the streamed synthesis's window may hold at once, at most, for transforms of fftl,
// `fs` Hz, frames every `frameShiftMs`, blocks of `blockFrames` frames and `threads`
// threads: a block's span (its pulses go in before its bursts), a loop's events at the
// longest period, a burst's transform and the stretch gathered before it is handed on.
double xstraightSynthWindowSamples(long fftl, double fs, double frameShiftMs, long blockFrames, int threads);

// One voiced pulse at position S (0 <= S < 2^31) with pitch F0p (0 < F0p <= fs/2) from
// spectrogram row specRow (fftl/2 + 1 values, log floor `floor`) and aperiodicity row apRow
// (read through the layout set by ssSetAperiodicityLayout). Draws the group-delay noise first, then the aperiodic
// noise. Writes the event (fftl samples, time origin at index fftl/2) to y (the caller's,
// tables->scratch.pulse for one) and returns p0 = roundHalfUp(S): the event belongs at
// output sample p0 + 1 onwards. With gdsdFromPeriod it leaves tables->gdsd at the pulse's
// value.
long ssVoicedPulse(SynthesisTables* tables, const PulseSettings& settings, const double* specRow,
                   double floor, const double* apRow, double S, double F0p, double* y);

// Steps of the random generator (signal/random.h) that ssVoicedPulse with these settings
// and pitch F0p takes at fftl and fs Hz, and that ssUnvoicedBurst takes at fs Hz: a pulse
// or burst computed elsewhere starts from the state this many steps on.
uint64_t ssVoicedPulseDraws(const PulseSettings& settings, long fftl, double fs, double F0p);
uint64_t ssUnvoicedBurstDraws(double fs);

// One unvoiced burst at position S from specRow (weight: legacy weight or null) into
// y (fftl samples, the caller's); returns p0 = roundHalfUp(S).
long ssUnvoicedBurst(SynthesisTables* tables, int zeroPhase, const double* specRow,
                     const double* weight, double floor, double S, double* y);
