// planVoicebank on arbitrary table bytes: every analysis it plans has a distinct output
// name that is safe as a file name (a cut one also without "." or ","), a plan that keeps
// the table keeps its bytes, and segment bounds for the plan's values are well-defined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "analyze/voicebank_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    const analysis::VoicebankPlan plan = analysis::planVoicebank(source);
    if (!plan.rewritten && plan.table != source) std::abort();
    std::set<std::string> outputs;
    for (const analysis::SegmentJob& job : plan.jobs) {
        if (!analysis::isSafeSampleName(job.output, nullptr) || !analysis::isSafeSampleName(job.recording, nullptr)) std::abort();
        if (!job.whole && job.output.find_first_of(".,") != std::string::npos) std::abort();
        if (!outputs.insert(job.output).second) std::abort();
        double from = 0, to = 0;
        if (analysis::segmentBounds(job.offsetMs, job.blankMs, 1000.0, &from, &to) && !(0.0 <= from && from < to && to <= 1000.0))
            std::abort();
    }
    return 0;
}
