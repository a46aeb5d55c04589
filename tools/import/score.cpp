#include "import/score.h"

#include <algorithm>

namespace koe_import {

namespace {
// Positions closer than this (quarter notes) count as the same instant; far below any
// notated value, far above the rounding error of summed durations.
constexpr double kSameInstant = 1e-9;
}  // namespace

void reduceToMonophonicLine(std::vector<ScoreNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const ScoreNote& a, const ScoreNote& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.pitch > b.pitch;
    });
    std::vector<ScoreNote> line;
    line.reserve(notes.size());
    for (ScoreNote& n : notes) {
        if (!line.empty() && n.start - line.back().start < kSameInstant) {
            // A lower note of a chord: its lyric serves when the top note has none.
            ScoreNote& top = line.back();
            if (top.lyricKind == LyricKind::None && n.lyricKind != LyricKind::None) {
                top.lyricKind = n.lyricKind;
                top.lyric = n.lyric;
            }
            top.end = std::max(top.end, n.end);
            top.breathAfter = top.breathAfter || n.breathAfter;
            continue;
        }
        if (!line.empty() && line.back().end > n.start) line.back().end = n.start;
        line.push_back(std::move(n));
    }
    std::erase_if(line, [](const ScoreNote& n) { return !(n.end - n.start > kSameInstant); });
    notes = std::move(line);
}

void normaliseTempi(std::vector<TempoChange>& tempi) {
    std::stable_sort(tempi.begin(), tempi.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.at < b.at; });
    std::vector<TempoChange> out;
    for (const TempoChange& t : tempi) {
        if (!out.empty() && t.at - out.back().at < kSameInstant) continue;
        if (!out.empty() && out.back().bpm == t.bpm) continue;
        out.push_back(t);
    }
    tempi = std::move(out);
}

}  // namespace koe_import
