#pragma once
// The engine's four heap records and their procedural interface.
//
// Every function is free and takes record pointers. Functions that act return 1 for
// success and 0 for failure (a null argument, an index out of range, a missing matrix)
// and change nothing when they fail; creators return a new record or null; count getters
// return -1 when the thing counted does not exist. Nothing throws. Records refer to the
// config they were created with and never free it: the config must outlive them.

#include <cstdint>

#include "signal/atomic_file.h"
#include "signal/matrix.h"
#include "signal/vector.h"

// Engine generations. The id picks defaults, the copied parameter form and legacy mode.
constexpr int32_t kEngine1008 = 1008;
constexpr int32_t kEngine2000 = 2000;
constexpr int32_t kEngine3000 = 3000;
constexpr int32_t kParamsVersion = 1000;  // the highest accepted layout version

// Progress event kinds (bit values).
constexpr int32_t kProgressF0 = 1;
constexpr int32_t kProgressAp = 4;
constexpr int32_t kProgressSpecgram = 16;
constexpr int32_t kProgressSynthesis = 64;
constexpr int32_t kProgressAllKinds = 0x55;

struct StraightConfig;
struct SynthRowSource;
struct SynthSampleSink;
typedef int (*StraightCallback)(StraightConfig* config, int32_t kind, int32_t percent,
                                void* userData);

struct StraightConfigParams {
    int32_t paramsVersion;
    int32_t engineVersionId;
    double samplingFrequency;  // Hz, default 8000; every analysis header read overwrites it
    double frameShiftMs;       // spectrogram and synthesis frame period, default 1.0
    double f0Floor;            // default 40.0; not read by this system
    double f0ShiftMs;          // F0 frame period, default 1.0
    double f0FloorRefine;      // default 40.0; not read by this system
    double f0Ceiling;          // default 800.0; not read by this system (the renderer sets 1000)
    int32_t fftLength;         // default 1024; new matrices get fftLength / 2 + 1 columns
    int32_t reserved;
};

struct StraightConfig {
    StraightConfigParams params;
    int32_t callbackMask;
    StraightCallback callback;
    void* userData;
    DoubleVector* emptyVector;  // created and freed with the record, never owns samples
};

// The long form (engines 1008 and 2000) is twelve zero words; engine 3000 uses the short
// form. Neither is read by this system.
struct StraightSourceParams {
    int32_t paramsVersion;
    int32_t engineVersionId;
    union {
        int32_t words[12];
        struct {
            int32_t a, b, c, d;
            double e;
        } short3000;  // 2, 4, 3, 0, 0.9
    };
};

struct StraightSpecgramParams {
    int32_t paramsVersion;
    int32_t engineVersionId;
    union {
        struct {
            int32_t a, b;
            double c, d, e;
        } long2000;  // 0, 0, 1.4, 0.6, 0.2
        struct {
            double a, b;
            int32_t c, d;
        } short3000;  // -0.2, 1.2, 0, 0
    };
};

struct StraightSynthParams {
    int32_t paramsVersion;
    int32_t engineVersionId;
    double unused50;           // default 50.0, not passed to the synthesis
    int32_t zeroPhase;         // 0
    int32_t randomGroupDelay;  // 1
    double gdsd;               // 0.5 ms
    double gdbw;               // 70.0 Hz
    double gdCornerFrequency;  // 4000.0 Hz
    int32_t gdsdFromPeriod;    // 0
    int32_t unusedFlag;        // 0, not passed
    double gdsdPeriodRatio;    // 0.2
};

struct StraightSource {
    StraightConfig* config;
    StraightSourceParams params;
    double apShiftMs;        // frame period of the aperiodicity as read from a file
    DoubleVector** f0Slots;  // two slots, created on first use; slot 0 = F0 in Hz
    DoubleMatrix* ap;        // frames x bands
};

struct StraightSpecgram {
    StraightConfig* config;
    StraightSpecgramParams params;
    DoubleMatrix* specgram;  // frames x bins
};

constexpr int32_t kSynthStatusRunning = 40;
constexpr int32_t kSynthStatusDone = 45;

struct StraightSynth {
    StraightConfig* config;
    StraightSynthParams params;
    int32_t status;        // 0 before any synthesis, 40 during, 45 after
    DoubleVector* signal;  // the synthesised waveform, null until the first synthesis
};

// Parameter blocks and records.
int straightInitConfigParams(StraightConfigParams* params, int32_t paramsVersion,
                             int32_t engineVersionId);
StraightConfig* straightConfigInitialize(const StraightConfigParams* params);
int straightSetCallback(StraightConfig* config, int32_t mask, StraightCallback callback,
                        void* userData);
int straightInitSourceParams(StraightSourceParams* params, int32_t paramsVersion,
                             int32_t engineVersionId);
StraightSource* straightSourceInitialize(StraightConfig* config, const StraightSourceParams* params);
int straightInitSpecgramParams(StraightSpecgramParams* params, int32_t paramsVersion,
                               int32_t engineVersionId);
StraightSpecgram* straightSpecgramInitialize(StraightConfig* config,
                                             const StraightSpecgramParams* params);
int straightInitSynthParams(StraightSynthParams* params, int32_t paramsVersion,
                            int32_t engineVersionId);
StraightSynth* straightSynthInitialize(StraightConfig* config, const StraightSynthParams* params);

// Sizing: each frees what it replaces; fails on null arguments or frames <= 0.
int straightSourceAllocF0(StraightConfig* config, StraightSource* source, int32_t frames);
int straightSourceAllocAp(StraightConfig* config, StraightSource* source, int32_t frames);
int straightSpecgramAlloc(StraightConfig* config, StraightSpecgram* specgram, int32_t frames);

// Counts (-1 for a null record or a missing matrix).
int32_t straightSourceGetApOrder(const StraightSource* source);
int32_t straightSpecgramGetFrameCount(const StraightSpecgram* specgram);
int32_t straightSpecgramGetOrder(const StraightSpecgram* specgram);

// Frame access: fails on a null pointer, a missing vector or matrix, or an index outside
// 0 .. frames - 1. Counts are clipped to the order; a count <= 0 copies nothing.
int straightSourceGetF0(StraightConfig* config, StraightSource* source, int32_t index, double* out);
int straightSourceSetF0(StraightConfig* config, StraightSource* source, int32_t index, double value);
int straightSourceGetApFrame(StraightConfig* config, StraightSource* source, int32_t index,
                             double* dst, int32_t count);
int straightSourceSetApFrame(StraightConfig* config, StraightSource* source, int32_t index,
                             const double* src, int32_t count);
int straightSpecgramGetFrame(StraightConfig* config, StraightSpecgram* specgram, int32_t index,
                             double* dst, int32_t count);
int straightSpecgramSetFrame(StraightConfig* config, StraightSpecgram* specgram, int32_t index,
                             const double* src, int32_t count);

// Synthesis (straight/synthesis.cpp) and output.
int straightSynthCompute(StraightConfig* config, StraightSource* source, StraightSpecgram* specgram,
                         StraightSynth* synth, double pitchScale, double frequencyScale,
                         double timeScale);
// straightSynthCompute with the spectrum and aperiodicity rows pulled in blocks from `rows`
// (straight/row_source.h) instead of from specgram's and source's matrices; the F0 contour
// is still source->f0Slots[0]. The same signal, progress reports and 1/0.
int straightSynthComputeStreamed(StraightConfig* config, StraightSource* source,
                                 const SynthRowSource* rows, StraightSynth* synth,
                                 double pitchScale, double frequencyScale, double timeScale);
// straightSynthComputeStreamed with the samples handed to `sink` (straight/synthesis.h) as
// they are finished; the record keeps no signal. The number of samples, or -1 on failure
// (after "straight synthesis failed").
long straightSynthComputeToSink(StraightConfig* config, StraightSource* source, const SynthRowSource* rows,
                                const SynthSampleSink* sink, StraightSynth* synth, double pitchScale,
                                double frequencyScale, double timeScale);
// The signal's samples, still owned by the record (the caller may scale them in place);
// their number in *length when length is not null. Null without a record or signal.
double* straightSynthGetSignal(StraightSynth* synth, int32_t* length);
// Writes the signal to `path` through the writer `pluginName` ("output_wav"); 1 when
// written, else 0 with "Cannot write audio file: PATH" (an empty signal is not written).
int straightWriteSynthAudioFile(StraightConfig* config, StraightSynth* synth, const char* path,
                                const char* pluginName, int32_t bits);
// The two halves of that for callers that want an unwritable output known before the
// synthesis: the open creates the output's temporary file (1), or says "Cannot write
// audio file: PATH" (0); the write fills and commits it (1) or abandons it with the same
// message (0). The caller owns `output`.
int straightOpenSynthAudioFile(const char* path, AtomicFile* output);
int straightWriteSynthAudioOutput(StraightConfig* config, StraightSynth* synth, AtomicFile* output,
                                  const char* pluginName, int32_t bits);

// Release: 0 for a null record, else frees what the record owns and the record, 1.
int straightSynthFree(StraightSynth* synth);
int straightSourceFree(StraightSource* source);
int straightSpecgramFree(StraightSpecgram* specgram);
int straightConfigFree(StraightConfig* config);

// Progress dispatch handed to the synthesis: 0 without a config or callback; otherwise
// calls the callback when `kind` shares a bit with 0x55 and with the mask; returns 1.
int straightCallbackDispatch(int32_t kind, int32_t percent, StraightConfig* config);
