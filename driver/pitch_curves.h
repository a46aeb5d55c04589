#pragma once
// Per-frame pitch and loudness of the song: the F0 written into the contour (twice the
// sounding pitch; the synthesis halves it) and the gain applied to a frame's rows.
// All functions only read the job. `fp` is the frame period in milliseconds.

#include <cstdint>

class RenderJob;
struct Note;

// Value of controller curve `index` (0 pitch bend, 1 bend sensitivity, 2 dynamics,
// 3 EpR residual, 4 gender factor) at frame i's tick position; the curve's default when
// no point is in force; -1 for an index >= 5 or a missing curve.
int32_t controllerValue(int index, const RenderJob& job, int32_t i, double fp);

// Vibrato offset of note n at frame i, in semitones.
double vibratoAt(const Note& n, const RenderJob& job, int32_t i, double fp);

// The note's own F0 with vibrato, in Hz (contour scale); 0 for no note.
double noteF0(const Note* n, const RenderJob& job, int32_t i, double fp);

// F0 of frame i in Hz: the sounding note's pitch, its glide into an overlapping next note
// over the last 50 ms, and the pitch bend; 0 when no note sounds.
double f0AtFrame(const RenderJob& job, int32_t i, double fp);

// The note's loudness shape at frame i: accent and attack, decay, release, vibrato.
double noteLoudness(const Note& n, const RenderJob& job, int32_t i, double fp);

// Loudness gain of frame i: the dynamics curve (64 = 1.0) times the note's loudness;
// 1.0 when no note sounds.
double gainAtFrame(const RenderJob& job, int32_t i, double fp);

// The same two for a caller that already knows the sounding note (null: none).
double f0OfNote(const Note* n, const RenderJob& job, int32_t i, double fp);
double gainOfNote(const Note* n, const RenderJob& job, int32_t i, double fp);

// Tick position of frame i: trunc(i * fp * tempo * 8 / 1000), limited to the 32-bit range.
int32_t frameTick(int32_t i, double fp, double tempo);
