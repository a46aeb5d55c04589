#pragma once
// What a voicebank run makes of a table: which analysis files come from which recording
// or part of one, and the table the renderer reads beside them.
//
// A recording named by one line (or by several lines of one alias) holds one syllable:
// it is analysed whole into NAME.stf and its lines stay as they are. A recording named by
// lines of different aliases holds one syllable per alias: each alias gets ALIAS.stf, the
// analysis of the line's segment only, and its line becomes "ALIAS.wav=ALIAS,..." with the
// offset and blank shifted to the cut segment. The first line that claims an output name
// wins, as in the renderer's lookup; names that cannot be file names are refused.

#include <string>
#include <vector>

#include "analyze/source_table.h"

namespace analysis {

struct SegmentJob {
    int line = 0;            // source line number
    std::string recording;   // recording name; the file is recording + ".wav"
    std::string output;      // output name; the file is output + ".stf"
    bool whole = true;       // the whole recording; otherwise the segment below
    double offsetMs = 0.0;   // the line's offset and blank (SourceLine's convention)
    double blankMs = 0.0;
};

struct VoicebankPlan {
    std::vector<SegmentJob> jobs;       // in line order
    std::string table;                  // the renderer's table for the analyses
    bool rewritten = false;             // table differs from the source lines
    bool cuts = false;                  // some recording holds several syllables
    std::vector<std::string> refused;   // "line N: why" for each refused line
    std::vector<std::string> notes;     // "line N: why" for lines left out, not failures
};

// The plan for the lines of a table whose bytes are `source` (kept verbatim when nothing
// changes).
VoicebankPlan planVoicebank(const std::string& source);

// A segment of a recording of `durationMs` in milliseconds, [from, to): from the offset
// (at least 0) to `blank` before the end, or, for a negative blank, -blank after the
// offset; at most to the end. False when that leaves less than one millisecond.
bool segmentBounds(double offsetMs, double blankMs, double durationMs, double* fromMs, double* toMs);

}  // namespace analysis
