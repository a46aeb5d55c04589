/*
 * Prepares a job for rendering: fills the parameter block, builds the four engine records from it,
 * then reads the sequence into the job. Each step relies on the one before, and a failure is
 * reported as false.
 */
#include "driver/setup.h"

#include <iostream>

#include "driver/progress.h"
#include "driver/render_job.h"
#include "sequence/messages.h"
#include "sequence/sequence_reader.h"
#include "straight/records.h"

namespace {

// True when the record exists; otherwise prints the message of its failed creation.
bool created(const void* record, const char* failureMessage) {
    if (record != nullptr) return true;
    std::cout << failureMessage << '\n';
    std::cerr << "koe: cannot set up the synthesis engine: out of memory\n";
    return false;
}

// Creates the song's records in order, stopping at the first that cannot be created.
bool createRecords(RenderJob& job) {
    // config comes first because the other three records are created from it.
    job.config = straightConfigInitialize(&job.configParams);
    if (!created(job.config, msg::kEngineInitFailed)) return false;
    job.source = straightSourceInitialize(job.config, nullptr);
    if (!created(job.source, msg::kSourceInitFailed)) return false;
    job.specgram = straightSpecgramInitialize(job.config, nullptr);
    if (!created(job.specgram, msg::kSpecgramInitFailed)) return false;
    job.synth = straightSynthInitialize(job.config, nullptr);
    return created(job.synth, msg::kSynthInitFailed);
}

}  // namespace

bool setUpEngine(RenderJob& job, const std::string& sequencePath, const ConsolePolicy& policy) {
    straightInitConfigParams(&job.configParams, kParamsVersion, kEngine2000);
    // Set after the defaults, which would otherwise overwrite them, and before createRecords,
    // which builds config from this block.
    job.configParams.samplingFrequency = 44100.0;
    job.configParams.f0Ceiling = 1000.0;

    bool ok = createRecords(job);
    straightSetCallback(job.config, kProgressAllKinds, reportProgress, nullptr);
    if (ok) ok = readSequence(job, sequencePath, job.configParams.frameShiftMs, policy);
    // Taken after readSequence, so a directory set while reading is the one copied.
    job.analysisDir = job.voicebankDir;
    return ok;
}
