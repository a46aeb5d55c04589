#pragma once
// A Standard MIDI File as a Score: one track's notes reduced to a monophonic line, its
// lyrics (lyric meta-events, else karaoke text events), the file's tempo map and the
// note velocities as dynamics.

#include <string>
#include <string_view>
#include <vector>

#include "import/score.h"
#include "import/text_encoding.h"

namespace koe_import {

struct MidiSelection {
    std::string track;      // empty: of the tracks with notes, the first with at least half
                            // as many lyric events as the one with most, else the first;
                            // a number N: the N-th track chunk
                            // (from 1); else a track name as written or as messages print
                            // it, or a track's whole label ("track 2 (\"Vocal\")")
    int verse = 1;          // a MIDI file has one verse
    bool detectEncoding = true;                  // lyrics' encoding detected from their bytes
    TextEncoding encoding = TextEncoding::Utf8;  // used when detectEncoding is false
};

// Parses `data`. Lyrics come out as UTF-8. Throws ImportError (naming the track and tick
// or byte offset) on the file errors of readMidiFile, an unknown track, a verse above 1,
// lyric bytes that are not in the given encoding, or a track without notes.
// A note without a lyric that follows a note with one, or a continuation of one, after a
// silence of at most a 32nd note is a continuation (LyricKind::Extend).
Score readMidi(std::string_view data, const MidiSelection& selection);

// Every track chunk of the file with its counts, for --list-parts (track names decoded as
// `selection` says). Throws as readMidi on a file that cannot be read.
std::vector<PartSummary> listMidiTracks(std::string_view data, const MidiSelection& selection);

}  // namespace koe_import
