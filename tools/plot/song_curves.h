#pragma once
// What a song sounds like frame by frame, taken from koe's own reader and curves: the
// notes with their frames and lyrics, the sung pitch and the loudness gain.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class RenderJob;

namespace koeplot {

struct PlotNote {
    int32_t id = 0;          // the note block number n of [ID#n]
    int32_t clock = 0;       // note-on, ticks
    int32_t startFrame = 0;  // first sounding frame (before the note-on by the pre-utterance)
    int32_t endFrame = 0;    // first frame after the note
    int noteNumber = 60;     // 69 sounds at 440 Hz
    std::string lyric;       // UTF-8
    bool silent = false;     // no analysis to sing from
    std::string silentReason;  // "not in oto.ini" or "no analysis file"; empty when not silent
};

struct SongCurves {
    double framePeriodMs = 1.0;
    double tempo = 120.0;       // beats per minute
    int32_t songFrames = 0;     // frames koe renders: 0 .. songFrames - 1
    int32_t firstFrame = 0;     // frame of pitch[0] and gain[0]
    // Per frame from firstFrame: the sounding pitch as a fractional note number (69 =
    // 440 Hz), NaN where nothing sounds; the loudness gain (1 = neutral), 0 where nothing
    // sounds.
    std::vector<float> pitch;
    std::vector<float> gain;
    std::vector<PlotNote> notes;  // every note in clock order
    // The score's bars as koe-import recorded them ("//@bar CLOCK NUMBER" lines): clock in
    // ticks and the bar's number. Empty when the song records none: no bar is drawn then.
    std::vector<std::pair<int32_t, std::string>> bars;
};

// The "//@bar CLOCK NUMBER" lines of a sequence file, in file order (lines that do not
// parse are left out); empty when the file cannot be read or has none.
std::vector<std::pair<int32_t, std::string>> readBarRecords(const std::string& sequencePath);

// Reads the sequence file into `job` the way koe does (frame period 1 ms, the table and
// tempo from the file or ./defaultSetting.ini; no console questions are asked: an empty
// answer is given). The reader's messages (code page 932) and their English lines
// ("koe: ...") are written to `messages` in the order koe prints them.
// False when koe would stop: the file cannot be read, a line is rejected, the table or
// tempo is missing, or there is no note.
bool loadSong(const std::string& sequencePath, RenderJob& job, std::ostream& messages);

// The curves of frames [fromFrame, toFrame) of a loaded song. Loads each lyric's analysis
// once (through koe's analysis cache) to tell silent notes; the analysis reader's
// messages go to the engine printer, the cache's ("koe: cannot read the analysis ...") to
// `warnings` (standard error when null).
SongCurves computeSongCurves(RenderJob& job, int32_t fromFrame, int32_t toFrame, std::ostream* warnings = nullptr);

// Frames koe renders for a loaded song: its last note's end frame plus the tail.
int32_t renderedFrames(const RenderJob& job);

}  // namespace koeplot
