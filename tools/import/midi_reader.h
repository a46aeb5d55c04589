#pragma once
// A Standard MIDI File as a Score: one track's notes reduced to a monophonic line, its
// lyrics (lyric meta-events, else karaoke text events), the file's tempo map and the
// note velocities as dynamics.

#include <string>
#include <string_view>

#include "import/score.h"
#include "import/text_encoding.h"

namespace koe_import {

struct MidiSelection {
    std::string track;      // empty: the track with most lyric events (among tracks with
                            // notes; else the first with notes); a number N: the N-th track
                            // chunk (from 1); else a track name
    int verse = 1;          // a MIDI file has one verse
    bool detectEncoding = true;                  // lyrics' encoding detected from their bytes
    TextEncoding encoding = TextEncoding::Utf8;  // used when detectEncoding is false
};

// Parses `data`. Lyrics come out as UTF-8. Throws ImportError (naming the track and tick
// or byte offset) on the file errors of readMidiFile, an unknown track, a verse above 1,
// lyric bytes that are not in the given encoding, or a track without notes.
Score readMidi(std::string_view data, const MidiSelection& selection);

}  // namespace koe_import
