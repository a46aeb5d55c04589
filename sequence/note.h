#pragma once
// One sung note: what its event line and blocks say, the voicebank values it copies and
// the output frames it sounds over.

#include <cstdint>
#include <string>

#include "sequence/event_manager.h"

// Marks preUtterance / voiceOverlap as not given by the note block.
inline constexpr int32_t kNotGiven = 2147483647;

// Highest note number the note frequency table holds; larger "Note#" values are stored
// as this one.
inline constexpr uint8_t kMaxNoteNumber = 127;

struct Note {
    // A note of the event line clock=ID#id with every property at its unset value; both
    // vibrato curves start with the point (0, 0).
    Note(int32_t clock, int32_t id);

    int32_t id;
    int32_t clock;                    // ticks from the sequence start
    int32_t length = 0;               // ticks
    uint8_t noteNumber = 60;          // unset: middle C of the usual note numbering
    uint8_t dynamics = 64;            // unset: neutral (pre-utterance and consonant unscaled)
    uint8_t decGainRate = 50;         // unset: the usual mid-scale decay
    uint8_t accent = 50;              // unset: the usual mid-scale accent
    int32_t vibratoDelay = 0;         // ticks from the note-on; "Length" sets it too
    std::string lyric;                // bytes as written in the sequence file
    int32_t preUtterance = kNotGiven; // ms
    int32_t voiceOverlap = kNotGiven; // ms
    int32_t offset = 0;               // ms, from the voicebank table
    int32_t consonant = 0;            // ms, from the voicebank table
    int32_t blank = 0;                // ms, from the voicebank table
    EventManager vibratoDepth;        // clocks in ticks from the note-on
    EventManager vibratoRate;         // clocks in ticks from the note-on
    int32_t startFrame = 0;           // first output frame (may be negative)
    int32_t endFrame = 0;             // first output frame after the note
    bool overlapsNext = false;
    bool overlappedByPrevious = false;
    Note* next = nullptr;             // the overlapping next note, when linked
    Note* previous = nullptr;         // the overlapped previous note, when linked
};

inline Note::Note(int32_t clock_, int32_t id_) : id(id_), clock(clock_) {
    vibratoDepth.setPoint(0, 0);
    vibratoRate.setPoint(0, 0);
}
