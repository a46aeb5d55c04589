#pragma once
// The line that ends every render: what was written, how long it is, how many notes it
// has, and which of them are silent and why.

#include <cstdint>
#include <string>
#include <vector>

class RenderJob;

// The notes of a rendered or assembled song that sound nothing, and why.
struct SilentNotes {
    int64_t notes = 0;   // every note of the song
    int64_t silent = 0;  // notes whose lyric is not in the table or whose analysis cannot be read
    // One reason per silent lyric, in the order of the song: `lyric "ka" not in vb/oto.ini`
    // or `lyric "ka": vb/ka.stf unreadable`.
    std::vector<std::string> reasons;
};

// Counts the silent notes of `job` after assembleSong (which loads every analysis).
SilentNotes findSilentNotes(const RenderJob& job);

// "m:ss" (or "h:mm:ss") of `seconds`, rounded to the nearest second; "0:00" below 0.5 s.
std::string formatDuration(double seconds);

// The summary after the colon of "koe: wrote OUT": "(3:02, 412 notes; 12 silent: lyric
// "ka" not in vb/oto.ini, ...)", at most three reasons and "…" for the rest, and "; the
// output is silent" when every sample of the file is 0.
std::string describeRender(const SilentNotes& silent, double seconds, bool outputSilent);

// Whether the output is silent: songIsSilent (render.h), from the song's extremes.
