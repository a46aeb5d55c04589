// The engine's records: parameter blocks, creation, sizing, frame access, output and
// release. Initialisers validate everything before they write, so a refused call leaves
// the caller's block exactly as it was.

#include "straight/records.h"

#include <cstddef>
#include <cstring>

#include "signal/audio_writer.h"
#include "signal/memory.h"
#include "signal/printer.h"

namespace {

// Older layout numbers from 0 up are accepted, but the number is only stored: it does not change
// which fields are written.
bool validParamsVersion(int32_t paramsVersion) {
    return paramsVersion >= 0 && paramsVersion <= kParamsVersion;
}

// Asked only by the source and spectrogram initialisers, whose union layout depends on the engine.
// The config and synthesis initialisers store whatever id they are given.
bool knownEngine(int32_t engineVersionId) {
    return engineVersionId == kEngine1008 || engineVersionId == kEngine2000 ||
           engineVersionId == kEngine3000;
}

// Bytes of a source or spectrogram block copied when explicit parameters are given:
// engine 3000 blocks are the short form, everything else the whole (long) block.
template <typename Block>
size_t copiedBytes(const Block& p) {
    // Stops after the short form, so a caller's engine 3000 block is not read beyond it. With
    // 8-byte aligned doubles that is 32 of 56 bytes for a source block and 32 of 40 for a
    // spectrogram block.
    if (p.engineVersionId == kEngine3000)
        return offsetof(Block, short3000) + sizeof(p.short3000);
    return sizeof(Block);
}

// Zeroes a parameter block and stores its two leading fields.
template <typename Block>
void resetBlock(Block* p, int32_t paramsVersion, int32_t engineVersionId) {
    // Clears the whole block, including the union bytes the short form does not use, so the caller
    // must supply a full-sized block even for engine 3000.
    std::memset(p, 0, sizeof(*p));
    p->paramsVersion = paramsVersion;
    p->engineVersionId = engineVersionId;
}

// The defaults a record gets without an explicit block follow the config's engine:
// 3000 keeps its own defaults, every other id takes those of 2000.
int32_t defaultsEngineFor(const StraightConfig* config) {
    return config->params.engineVersionId == kEngine3000 ? kEngine3000 : kEngine2000;
}

// Releases both vectors before the list that holds them. The sizing call fills only slot 0, so
// slot 1 normally reaches xdvfree as null.
void freeF0Slots(DoubleVector** slots) {
    if (slots == nullptr) return;
    xdvfree(slots[0]);
    xdvfree(slots[1]);
    spFree(slots);
}

// Slot 0 of the source's F0 list, or null when the list or the vector is missing.
DoubleVector* f0Vector(const StraightSource* source) {
    return source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
}

// Row `index` of m when it exists and `buffer` is given, else null.
double* rowOf(const DoubleMatrix* m, int32_t index, const double* buffer) {
    // The buffer is only tested, never used, which lets the read and write copies share one check
    // of all their arguments. The row returned is writable even though the matrix is passed as
    // const.
    if (m == nullptr || buffer == nullptr || index < 0 || index >= m->rows) return nullptr;
    return m->data[index];
}

// Bytes a row copy moves: the count clipped to the row length, nothing for count <= 0.
size_t clippedBytes(const DoubleMatrix* m, int32_t count) {
    // Clipping happens before the cast, because a negative count cast to size_t would become huge.
    // With 513 columns, a count of 600 copies 513 values (4104 bytes) and a count of -1 copies
    // none.
    const long n = count < m->cols ? count : m->cols;
    return n > 0 ? static_cast<size_t>(n) * sizeof(double) : 0;
}

// Succeeds whenever the row exists, even if the count copies nothing. Elements of dst beyond the
// clipped count keep their old values, so a caller with a longer buffer must fill the rest itself.
int copyRowOut(const DoubleMatrix* m, int32_t index, double* dst, int32_t count) {
    const double* row = rowOf(m, index, dst);
    if (row == nullptr) return 0;
    std::memcpy(dst, row, clippedBytes(m, count));
    return 1;
}

// A count shorter than the row replaces only its first columns; the remaining ones keep what they
// held before.
int copyRowIn(DoubleMatrix* m, int32_t index, const double* src, int32_t count) {
    double* row = rowOf(m, index, src);
    if (row == nullptr) return 0;
    std::memcpy(row, src, clippedBytes(m, count));
    return 1;
}

// Columns of a matrix sized through this library: fftLength / 2 + 1.
long orderFor(const StraightConfig* config) { return config->params.fftLength / 2 + 1; }

}  // namespace

// The defaults are the same for every engine id, and the id itself is not checked. An unknown id
// therefore gets as far as the records, where defaultsEngineFor treats it like 2000.
int straightInitConfigParams(StraightConfigParams* params, int32_t paramsVersion,
                             int32_t engineVersionId) {
    if (params == nullptr || !validParamsVersion(paramsVersion)) return 0;
    resetBlock(params, paramsVersion, engineVersionId);
    params->samplingFrequency = 8000.0;
    params->frameShiftMs = 1.0;
    params->f0Floor = 40.0;
    params->f0ShiftMs = 1.0;
    params->f0FloorRefine = 40.0;
    params->f0Ceiling = 800.0;
    params->fftLength = 1024;
    params->reserved = 0;
    return 1;
}

StraightConfig* straightConfigInitialize(const StraightConfigParams* params) {
    if (params == nullptr) return nullptr;
    auto* config = static_cast<StraightConfig*>(spCalloc(sizeof(StraightConfig)));
    // Taken by value, so the caller's block may go away afterwards. The record's copy is live
    // state: creating a source changes its f0ShiftMs, and the sizing calls read its fftLength.
    config->params = *params;
    config->emptyVector = xdvalloc(0);
    return config;
}

// Replaces mask, callback and user data together. A null callback makes straightCallbackDispatch
// return 0, whereas a mask of 0 only silences the calls and still gives 1. userData is handed back
// to the callback as it is and is not released with the config.
int straightSetCallback(StraightConfig* config, int32_t mask, StraightCallback callback,
                        void* userData) {
    if (config == nullptr) return 0;
    config->callbackMask = mask;
    config->callback = callback;
    config->userData = userData;
    return 1;
}

int straightInitSourceParams(StraightSourceParams* params, int32_t paramsVersion,
                             int32_t engineVersionId) {
    if (params == nullptr || !validParamsVersion(paramsVersion) || !knownEngine(engineVersionId))
        return 0;
    resetBlock(params, paramsVersion, engineVersionId);
    // Only the short form has values to set; for engines 1008 and 2000 the zeroes from resetBlock
    // are already the defaults.
    if (engineVersionId == kEngine3000) {
        params->short3000.a = 2;
        params->short3000.b = 4;
        params->short3000.c = 3;
        params->short3000.d = 0;
        params->short3000.e = 0.9;
    }
    return 1;
}

// Besides creating the record this changes the shared config, so the order in which sources are
// created and the config's shifts are set matters.
StraightSource* straightSourceInitialize(StraightConfig* config, const StraightSourceParams* params) {
    if (config == nullptr) return nullptr;
    auto* source = static_cast<StraightSource*>(spCalloc(sizeof(StraightSource)));
    source->config = config;
    if (params != nullptr) {
        std::memcpy(&source->params, params, copiedBytes(*params));
    } else {
        // Initialise first, then restore the config's own id: the initialiser refuses unknown ids
        // and stores the one it is given. A 1008 config thus yields the defaults of 2000 labelled
        // 1008.
        straightInitSourceParams(&source->params, kParamsVersion, defaultsEngineFor(config));
        source->params.engineVersionId = config->params.engineVersionId;
    }
    // Has to come before the next assignment, which overwrites f0ShiftMs. For engine 3000 with
    // f0ShiftMs = 5 and frameShiftMs = 1, the source gets 5 and the config is left with 1; a
    // second source made from that config would get 1.
    source->apShiftMs =
        source->params.engineVersionId == kEngine3000 ? config->params.f0ShiftMs : 5.0;
    config->params.f0ShiftMs = config->params.frameShiftMs;
    return source;
}

int straightInitSpecgramParams(StraightSpecgramParams* params, int32_t paramsVersion,
                               int32_t engineVersionId) {
    if (params == nullptr || !validParamsVersion(paramsVersion) || !knownEngine(engineVersionId))
        return 0;
    resetBlock(params, paramsVersion, engineVersionId);
    // Both forms have non-zero defaults here, so each branch fills its own member of the union.
    // The else branch serves 1008 and 2000 alike, as knownEngine has refused everything else.
    if (engineVersionId == kEngine3000) {
        params->short3000.a = -0.2;
        params->short3000.b = 1.2;
        params->short3000.c = 0;
        params->short3000.d = 0;
    } else {
        params->long2000.a = 0;
        params->long2000.b = 0;
        params->long2000.c = 1.4;
        params->long2000.d = 0.6;
        params->long2000.e = 0.2;
    }
    return 1;
}

// Follows the same pattern as source creation: an explicit block is copied in the form its own
// engine id calls for, and a missing one takes defaults relabelled with the config's id. Unlike
// source creation, it leaves the config unchanged.
StraightSpecgram* straightSpecgramInitialize(StraightConfig* config,
                                             const StraightSpecgramParams* params) {
    if (config == nullptr) return nullptr;
    if (params != nullptr)
        spDebug(10, "straightSpecgramInitialize", "config->engineVersionId = %ld\n",
                static_cast<long>(params->engineVersionId));
    auto* specgram = static_cast<StraightSpecgram*>(spCalloc(sizeof(StraightSpecgram)));
    specgram->config = config;
    if (params != nullptr) {
        std::memcpy(&specgram->params, params, copiedBytes(*params));
    } else {
        straightInitSpecgramParams(&specgram->params, kParamsVersion, defaultsEngineFor(config));
        specgram->params.engineVersionId = config->params.engineVersionId;
    }
    return specgram;
}

// One set of defaults serves all engines, and the id is stored without a check.
int straightInitSynthParams(StraightSynthParams* params, int32_t paramsVersion,
                            int32_t engineVersionId) {
    if (params == nullptr || !validParamsVersion(paramsVersion)) return 0;
    resetBlock(params, paramsVersion, engineVersionId);
    params->unused50 = 50.0;
    params->zeroPhase = 0;
    params->randomGroupDelay = 1;
    params->gdsd = 0.5;
    params->gdbw = 70.0;
    params->gdCornerFrequency = 4000.0;
    params->gdsdFromPeriod = 0;
    params->unusedFlag = 0;
    params->gdsdPeriodRatio = 0.2;
    return 1;
}

StraightSynth* straightSynthInitialize(StraightConfig* config, const StraightSynthParams* params) {
    if (config == nullptr) return nullptr;
    auto* synth = static_cast<StraightSynth*>(spCalloc(sizeof(StraightSynth)));
    synth->config = config;
    if (params != nullptr) {
        // This block has no union and so no short form; a plain assignment copies all of it for
        // every engine.
        synth->params = *params;
    } else {
        // The engine passed here does not affect the defaults, and the next line replaces it with
        // the config's id.
        straightInitSynthParams(&synth->params, kParamsVersion, kEngine2000);
        synth->params.engineVersionId = config->params.engineVersionId;
    }
    return synth;
}

// The arguments are checked before anything is freed, so a refused call keeps the old contour. A
// successful one discards it without carrying values over, and vector pointers taken from the list
// earlier become invalid. The config is only tested for null.
int straightSourceAllocF0(StraightConfig* config, StraightSource* source, int32_t frames) {
    if (config == nullptr || source == nullptr || frames <= 0) return 0;
    freeF0Slots(source->f0Slots);
    source->f0Slots = static_cast<DoubleVector**>(spCalloc(2 * sizeof(DoubleVector*)));
    source->f0Slots[0] = xdvalloc(frames);
    return 1;
}

int straightSourceAllocAp(StraightConfig* config, StraightSource* source, int32_t frames) {
    if (config == nullptr || source == nullptr || frames <= 0) return 0;
    xdmfree(source->ap);
    // The width is fixed from the config at this moment: fftLength 1024 gives 513 columns.
    // Changing fftLength later does not resize the matrix, so it has to be allocated again.
    source->ap = xdmalloc(frames, orderFor(config));
    return 1;
}

// Should be sized with the same fftLength as the aperiodicity if the two are to have equal column
// counts; nothing here compares them.
int straightSpecgramAlloc(StraightConfig* config, StraightSpecgram* specgram, int32_t frames) {
    if (config == nullptr || specgram == nullptr || frames <= 0) return 0;
    xdmfree(specgram->specgram);
    specgram->specgram = xdmalloc(frames, orderFor(config));
    return 1;
}

// Reads the width from the matrix rather than from the config, so it stays right for a matrix
// sized under another fftLength.
int32_t straightSourceGetApOrder(const StraightSource* source) {
    if (source == nullptr || source->ap == nullptr) return -1;
    return static_cast<int32_t>(source->ap->cols);
}

int32_t straightSpecgramGetFrameCount(const StraightSpecgram* specgram) {
    if (specgram == nullptr || specgram->specgram == nullptr) return -1;
    return static_cast<int32_t>(specgram->specgram->rows);
}

int32_t straightSpecgramGetOrder(const StraightSpecgram* specgram) {
    if (specgram == nullptr || specgram->specgram == nullptr) return -1;
    return static_cast<int32_t>(specgram->specgram->cols);
}

int straightSourceGetF0(StraightConfig* config, StraightSource* source, int32_t index, double* out) {
    if (config == nullptr || source == nullptr || out == nullptr) return 0;
    const DoubleVector* f0 = f0Vector(source);
    // The contour is bounded by its own length, independent of how many rows the aperiodicity or
    // spectrogram has. On failure *out is not written.
    if (f0 == nullptr || index < 0 || index >= f0->length) return 0;
    *out = f0->data[index];
    return 1;
}

int straightSourceSetF0(StraightConfig* config, StraightSource* source, int32_t index, double value) {
    if (config == nullptr || source == nullptr) return 0;
    DoubleVector* f0 = f0Vector(source);
    if (f0 == nullptr || index < 0 || index >= f0->length) return 0;
    // Stored as given: zero, negative and NaN values are not filtered out.
    f0->data[index] = value;
    return 1;
}

// The config must be given but is not otherwise used. A null dst, a missing matrix and a bad index
// are all caught further down in rowOf.
int straightSourceGetApFrame(StraightConfig* config, StraightSource* source, int32_t index,
                             double* dst, int32_t count) {
    if (config == nullptr || source == nullptr) return 0;
    return copyRowOut(source->ap, index, dst, count);
}

int straightSourceSetApFrame(StraightConfig* config, StraightSource* source, int32_t index,
                             const double* src, int32_t count) {
    if (config == nullptr || source == nullptr) return 0;
    return copyRowIn(source->ap, index, src, count);
}

int straightSpecgramGetFrame(StraightConfig* config, StraightSpecgram* specgram, int32_t index,
                             double* dst, int32_t count) {
    if (config == nullptr || specgram == nullptr) return 0;
    return copyRowOut(specgram->specgram, index, dst, count);
}

int straightSpecgramSetFrame(StraightConfig* config, StraightSpecgram* specgram, int32_t index,
                             const double* src, int32_t count) {
    if (config == nullptr || specgram == nullptr) return 0;
    return copyRowIn(specgram->specgram, index, src, count);
}

// On failure *length is left as it was, so test the returned pointer before using the length. The
// pointer is no longer valid once straightSynthFree has run.
double* straightSynthGetSignal(StraightSynth* synth, int32_t* length) {
    if (synth == nullptr || synth->signal == nullptr) return nullptr;
    if (length != nullptr) *length = static_cast<int32_t>(synth->signal->length);
    return synth->signal->data;
}

// Only a failed open prints the message; null arguments return 0 silently.
int straightOpenSynthAudioFile(const char* path, AtomicFile* output) {
    if (path == nullptr || output == nullptr) return 0;
    if (output->open(path)) return 1;
    spMessage("Cannot write audio file: %s\n", path);
    return 0;
}

// An output that is not open is refused before anything else and left alone. Once it is open, each
// way out goes through abandon, so the caller need not clean up after a failure.
int straightWriteSynthAudioOutput(StraightConfig* config, StraightSynth* synth, AtomicFile* output,
                                  const char* pluginName, int32_t bits) {
    if (output == nullptr || !output->isOpen()) return 0;
    // The file is already open here, so a missing record or signal must still give it up; this
    // exit prints nothing.
    if (config == nullptr || synth == nullptr || synth->signal == nullptr) {
        output->abandon();
        return 0;
    }
    // An empty signal is not handed to the writer: it would leave a file without samples
    // behind a write that reports failure.
    long written = -1;
    if (pluginName != nullptr && synth->signal->length > 0)
        written = spWriteAudioToFile(pluginName, output, synth->signal->data, synth->signal->length,
                                     config->params.samplingFrequency, bits, 1.0);
    // Runs after success too. Nothing in this function commits the file, so the commit has to
    // happen inside spWriteAudioToFile, before this call.
    output->abandon();
    // A result of 0 counts as failure just like a negative one.
    if (written > 0) {
        spDebug(50, "straightWriteSynthAudioFile", "dvwriteaudiofile done: %s\n", output->path().c_str());
        return 1;
    }
    spMessage("Cannot write audio file: %s\n", output->path().c_str());
    return 0;
}

int straightWriteSynthAudioFile(StraightConfig* config, StraightSynth* synth, const char* path,
                                const char* pluginName, int32_t bits) {
    // Checked before the open, so that a call with nothing to write never creates a file. A null
    // pluginName is not caught here; the write half turns it into a reported failure.
    if (config == nullptr || synth == nullptr || synth->signal == nullptr || path == nullptr)
        return 0;
    AtomicFile output;
    if (straightOpenSynthAudioFile(path, &output) != 1) return 0;
    return straightWriteSynthAudioOutput(config, synth, &output, pluginName, bits);
}

int straightSynthFree(StraightSynth* synth) {
    if (synth == nullptr) return 0;
    xdvfree(synth->signal);
    spFree(synth);
    return 1;
}

// Releases the F0 list and the aperiodicity but leaves the config alone, because other records may
// share it.
int straightSourceFree(StraightSource* source) {
    if (source == nullptr) return 0;
    freeF0Slots(source->f0Slots);
    xdmfree(source->ap);
    spFree(source);
    return 1;
}

int straightSpecgramFree(StraightSpecgram* specgram) {
    if (specgram == nullptr) return 0;
    xdmfree(specgram->specgram);
    spFree(specgram);
    return 1;
}

// Call this after the source, spectrogram and synthesis records are finished with, since they keep
// a plain pointer to the config and are not told when it goes.
int straightConfigFree(StraightConfig* config) {
    if (config == nullptr) return 0;
    xdvfree(config->emptyVector);
    spFree(config);
    return 1;
}

int straightCallbackDispatch(int32_t kind, int32_t percent, StraightConfig* config) {
    if (config == nullptr || config->callback == nullptr) return 0;
    // The two tests are separate and need not match on the same bit. Kind 64 with mask 64 is
    // reported; kind 2 with mask 2 is not, because 2 shares no bit with 0x55. The callback's own
    // return value is ignored, so it cannot stop the work, and a filtered event still returns 1.
    if ((kind & kProgressAllKinds) != 0 && (kind & config->callbackMask) != 0)
        config->callback(config, kind, percent, config->userData);
    return 1;
}
