#pragma once
// Where an output frame of a note reads its recorded analysis, and how much of the next
// note an overlapping frame takes.

#include <cstdint>

struct Note;

// Analysis frame for output frame i of note n, whose analysis has A frames, at frame
// period fp (ms). The note's first h = trunc(2^((64 - dynamics) / 64) * consonant / fp)
// frames stretch the recorded consonant (which starts `offset` ms into the analysis);
// the rest of the note runs linearly through the analysis from the end of the consonant
// to `blank` ms before its end. May lie outside 0 .. A - 1 (the fetch then fails);
// results beyond the 32-bit range are limited to it.
int32_t analysisFrameIndex(int32_t i, const Note& n, int32_t A, double fp);

// Weight of the sounding note in frame i of an overlap that runs from the next note's
// start frame to the sounding note's end frame: (end - i) / (end - nextStart).
double crossFadeWeight(int32_t i, int32_t endFrame, int32_t nextStartFrame);
