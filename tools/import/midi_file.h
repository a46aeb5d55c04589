#pragma once
// A Standard MIDI File (format 0 or 1) read into its tracks' events: notes on and off,
// tempo, time-signature, lyric, text and track-name meta-events. Everything else is skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koe_import {

struct MidiEvent {
    enum class Kind { NoteOn, NoteOff, Tempo, TimeSignature, Lyric, Text, TrackName };
    Kind kind = Kind::Text;
    int64_t tick = 0;       // absolute, in the file's ticks
    int channel = 0;        // 0 .. 15 (note events)
    int key = 0;            // 0 .. 127 (note events)
    int velocity = 0;       // 0 .. 127 (NoteOn: above 0; a note-on of velocity 0 is a NoteOff)
    uint32_t tempo = 0;     // microseconds per quarter note (Tempo)
    int beats = 4;          // TimeSignature: the numerator (1 .. 255)
    int beatPower = 2;      // TimeSignature: the denominator as a power of 2 (0 .. 6: whole .. 64th)
    std::string text;       // raw bytes (Lyric, Text, TrackName)
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order (ascending tick)
    int64_t endTick = 0;            // tick of the last event
    size_t offset = 0;              // byte offset of the track chunk, for messages
};

struct MidiFile {
    int format = 0;
    int ticksPerQuarter = 0;    // > 0 for metrical time
    double ticksPerSecond = 0;  // > 0 for SMPTE time (then ticksPerQuarter is 0)
    std::vector<MidiTrack> tracks;
};

// Parses `data`. Throws ImportError naming the byte offset on a bad header, format 2, a
// division of 0, a truncated track or a malformed event, or absurd sizes (more than
// 65535 tracks is impossible; ticks beyond 2^40). Running status is honoured; a RIFF
// (RMID) wrapper is accepted; chunks of other types are skipped.
MidiFile readMidiFile(std::string_view data);

}  // namespace koe_import
