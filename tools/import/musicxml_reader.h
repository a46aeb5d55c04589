#pragma once
// Reading a partwise MusicXML document (versions 2.0 to 4.0) into a Score: the chosen
// part's chosen voice as one line of notes (ties merged, chords by their top note, grace
// notes timed as MuseScore plays them, cue notes skipped, breath marks noted), the tempo
// marks of every part, the dynamics marks and hairpins of the part (or else of the first
// other part that has any) and the chosen verse's lyrics (with the words their
// <syllabic> joins, and their xml:lang).

#include <string>
#include <string_view>
#include <vector>

#include "import/score.h"

namespace koe_import {

struct PartSelection {
    std::string part;   // empty: the first part with at least half as many notes carrying a
                        // syllable as the part with most (the first part when none has
                        // lyrics); a number N: the N-th
                        // part (from 1); else a part id, a part name as written or as
                        // messages print it, or a part's whole label
    std::string voice;  // empty: voice 1, or the part's first voice when it has no voice 1
    int verse = 1;      // lyric number (from 1); unfolded, the verse of the first pass
    bool unfold = true; // play repeats, voltas and jumps (unfold.h); false: as written
};

// Parses `xml`. Unfolded, pass k of a measure sings verse `verse` + k - 1, with the
// fallback of versesToSing; its warnings go to Score::warnings. (any encoding the XML declaration or a byte-order mark names). Throws
// ImportError with the place ("line 12: ...", "part P1, measure 3: ...") on malformed XML,
// a timewise score, an unknown part or voice, a verse the part does not have, divisions or
// tempo of 0, a negative or non-finite metronome mark, a number that is not decimal where
// one is needed, absurd durations, pitches outside MIDI note numbers, or no pitched note.
// Voices of the part other than the one read that carry lyrics are named in the score's
// warnings.
Score readMusicXml(std::string_view xml, const PartSelection& selection);

// Every part of the document with its counts, for --list-parts. Throws as readMusicXml on
// a document that cannot be read.
std::vector<PartSummary> listMusicXmlParts(std::string_view xml);

}  // namespace koe_import
