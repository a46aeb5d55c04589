#pragma once
// The text of a koe sequence file for imported notes, in the layout of the example songs:
// a comment header, [Tempo], [oto.ini] (when a table is named), [EventList] ending in
// EOS, one note block per note, and a [DynamicsBPList] after them when the song has one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace koe_import {

struct SequenceNote {
    int64_t clock = 0;     // note-on, clocks (480 to a quarter note at the sequence tempo)
    int64_t length = 0;    // clocks, > 0
    int noteNumber = 60;   // 0 .. 127
    int dynamics = 64;     // 0 .. 127
    std::string lyric;     // bytes in the table's encoding; no line breaks
};

struct SequenceHeader {
    std::vector<std::string> comments;  // one "// " line each; line breaks are replaced
    std::string tempo;                  // the [Tempo] value as written
    std::string otoPath;                // the [oto.ini] value; empty: no such section
    // The score's bars: clock and number, written as "//@bar CLOCK NUMBER" comment lines
    // (which koe passes over) for koe-plot's bar numbers.
    std::vector<std::pair<int64_t, std::string>> bars;
    int64_t end = 0;                    // EOS clock, when later than the last note's end
};

// One point of a controller curve: `value` holds from `clock` on.
struct CurvePoint {
    int64_t clock = 0;  // clocks, ascending, each once
    int value = 64;     // 0 .. 127
};

// The file's bytes (LF line ends). `dynamics` empty: no [DynamicsBPList] section (koe
// then holds the curve at 64). The same input always gives the same bytes.
std::string formatSequence(const SequenceHeader& header, const std::vector<SequenceNote>& notes,
                           const std::vector<CurvePoint>& dynamics = {});

}  // namespace koe_import
