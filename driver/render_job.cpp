/*
 * Frees the engine records by hand, because they are raw pointers that no member's destructor
 * would release.
 */
#include "driver/render_job.h"

#include "driver/song_plan.h"
#include "signal/sample_spool.h"

RenderJob::RenderJob() = default;

RenderJob::~RenderJob() {
    if (synth != nullptr) straightSynthFree(synth);
    if (source != nullptr) straightSourceFree(source);
    if (specgram != nullptr) straightSpecgramFree(specgram);
    if (config != nullptr) straightConfigFree(config);
}
