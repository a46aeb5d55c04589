#include "analyze/voicebank_plan.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace analysis {
namespace {

std::string lineMessage(int number, const std::string& why) { return "line " + std::to_string(number) + ": " + why; }

// Whole milliseconds as the renderer reads them, limited to its 32-bit range.
long wholeMs(double ms) { return std::lround(std::fmin(std::fmax(ms, -2147483648.0), 2147483647.0)); }

// A table line for an alias cut to its own segment: offset and blank relative to the cut,
// numbers in whole milliseconds (the renderer reads integers).
std::string cutLine(const SourceLine& line, const std::string& alias, double fromMs) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ",%ld,%ld,0,%ld,%ld", wholeMs(line.offset - fromMs),
                  wholeMs(line.consonant), wholeMs(line.preUtterance), wholeMs(line.overlap));
    return alias + ".wav=" + alias + numbers;
}

}  // namespace

bool segmentBounds(double offsetMs, double blankMs, double durationMs, double* fromMs, double* toMs) {
    const double from = std::fmax(0.0, offsetMs);
    double to = blankMs >= 0.0 ? durationMs - blankMs : offsetMs - blankMs;
    to = std::fmin(to, durationMs);
    *fromMs = from;
    *toMs = to;
    return to - from >= 1.0;
}

VoicebankPlan planVoicebank(const std::string& source) {
    VoicebankPlan plan;
    const std::vector<SourceLine> lines = parseSourceTable(source);

    // Which recordings hold several syllables: those named under more than one alias.
    std::map<std::string, std::set<std::string>> aliases;
    for (const SourceLine& l : lines)
        if (!l.name.empty()) aliases[l.name].insert(l.alias.empty() ? l.name : l.alias);

    std::map<std::string, std::string> taken;  // output name -> the recording it comes from
    for (const SourceLine& l : lines) {
        if (l.name.empty()) {  // blank lines and the like name nothing; kept for the renderer
            plan.table += l.text + l.lineEnd;
            continue;
        }
        std::string why;
        if (!isSafeSampleName(l.name, &why)) {
            plan.refused.push_back(lineMessage(l.number, "recording name refused: " + why));
            plan.rewritten = true;
            continue;
        }
        const bool cut = aliases[l.name].size() > 1;
        plan.cuts = plan.cuts || cut;
        const std::string output = cut ? (l.alias.empty() ? l.name : l.alias) : l.name;
        if (cut && !isSafeSampleName(output, &why)) {
            plan.refused.push_back(lineMessage(l.number, "alias refused: " + why));
            plan.rewritten = true;
            continue;
        }
        if (cut && output.find_first_of(".,") != std::string::npos) {
            plan.refused.push_back(lineMessage(l.number, "alias refused: it holds a \".\" or \",\", which a table line cannot name"));
            plan.rewritten = true;
            continue;
        }
        const auto [earlier, fresh] = taken.emplace(output, l.name);
        if (!fresh) {
            // The renderer finds the earlier line. A single-syllable line stays in the
            // table as it was; a cut line is left out.
            if (cut || earlier->second != l.name)
                plan.notes.push_back(lineMessage(l.number, "\"" + output + "\" is named by an earlier line; not analysed"));
            if (cut) {
                plan.rewritten = true;
            } else {
                plan.table += l.text + l.lineEnd;
            }
            continue;
        }
        SegmentJob job;
        job.line = l.number;
        job.recording = l.name;
        job.output = output;
        job.whole = !cut;
        job.offsetMs = l.offset;
        job.blankMs = l.blank;
        plan.jobs.push_back(job);
        if (cut) {
            plan.table += cutLine(l, output, std::fmax(0.0, l.offset)) + l.lineEnd;
            plan.rewritten = true;
        } else {
            plan.table += l.text + l.lineEnd;
        }
    }
    if (!plan.rewritten) plan.table = source;
    return plan;
}

}  // namespace analysis
