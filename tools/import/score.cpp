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

std::string printableName(const std::string& text) {
    std::string out;
    bool gap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+0080 .. U+009F are C2 80 .. C2 9F in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7F || c1) {
            gap = true;
            i += c1;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += static_cast<char>(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    const size_t b = out.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : out.substr(b);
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
