#pragma once
// The progress callback the render job registers with the engine.

#include <cstdint>
#include <cstdio>

struct StraightConfig;

// Writes one progress report of an engine stage: "STRAIGHT F0: %d %%\r" (kind 1),
// "STRAIGHT AP: %d %%\r" (4), "STRAIGHT spectrogram: %d %%\r" (16) or
// "STRAIGHT synthesis: %d %%\r" (64), followed by "\n" when percent >= 100 so that the
// finished stage keeps its line. Other kinds write nothing. Always returns 1. The stream
// is flushed when the kind or the figure differs from the last flushed report (and at the
// end of a stage), so on a buffered stream repeated reports cost no write of their own.
int reportProgress(StraightConfig* config, int32_t kind, int32_t percent, void* userData);

// Whether reportProgress writes anything (true by default; koe --quiet turns it off).
void setProgressShown(bool shown);

// Where reportProgress writes; null restores standard error. Returns the previous stream.
FILE* setProgressStream(FILE* stream);
