#pragma once
// Reading a partwise MusicXML document (versions 2.0 to 4.0) into a Score: the chosen
// part's chosen voice as one line of notes (ties merged, chords by their top note, grace
// notes timed as MuseScore plays them, cue notes skipped, breath marks noted), the tempo
// marks of every part, the dynamics marks and hairpins of the part (or else of the first
// other part that has any) and the chosen verse's lyrics.

#include <string>
#include <string_view>

#include "import/score.h"

namespace koe_import {

struct PartSelection {
    std::string part;   // empty: the first part with lyrics (else the first part); a number
                        // N: the N-th part (from 1); else a part id or part name
    std::string voice;  // empty: voice 1, or the part's first voice when it has no voice 1
    int verse = 1;      // lyric number (from 1)
};

// Parses `xml` (any encoding the XML declaration or a byte-order mark names). Throws
// ImportError with the place ("line 12: ...", "part P1, measure 3: ...") on malformed XML,
// a timewise score, an unknown part or voice, a verse the part does not have, divisions or
// tempo of 0, a negative or non-finite metronome mark, a number that is not decimal where
// one is needed, absurd durations, pitches outside MIDI note numbers, or no pitched note.
Score readMusicXml(std::string_view xml, const PartSelection& selection);

}  // namespace koe_import
