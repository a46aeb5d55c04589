#pragma once
// A first voicebank table for a folder of WAVE recordings of one syllable each: where the
// sound starts and ends, and where its consonant turns into the vowel, from the level and
// the voicing of the recording.

#include <ostream>
#include <string>

namespace analysis {

// Times in milliseconds from the start of a recording.
struct SyllableTimeline {
    double durationMs = 0.0;
    double onsetMs = 0.0;  // the sound starts (first stretch of >= kMinSoundMs above the level threshold)
    double vowelMs = 0.0;  // the vowel starts: the foot of the level's rise to the voiced plateau
    double endMs = 0.0;    // the sound ends
    // The sound first comes within kFullLevelDb of the vowel's level (the upper quartile
    // of the longest voiced stretch's), and last stays there: the note should hold the
    // vowel no later than the second (a spoken or released vowel decays after it).
    double fullMs = 0.0;
    double sustainEndMs = 0.0;
    // The start has ramped up: the level is within 3 dB of the median of the next 50 ms and
    // within 20 dB of the vowel's level (a murmur's or the vowel's own level, not the attack
    // or the breath before them); the onset when that comes no later than 50 ms after the
    // vowel's start.
    double levelMs = 0.0;
};

// How near the vowel's level (dB) the sound counts as full: a join whose new sample is
// within this of its level, and the old one fading over it, dips by about as much.
constexpr double kFullLevelDb = 3.0;

// The five timing values of a table line, whole milliseconds.
struct OtoTimes {
    long offset = 0, consonant = 0, blank = 0, preUtterance = 0, overlap = 0;
};

// Overlap (ms): koe cross-fades the two notes' spectra geometrically at the previous note's
// gain, which its decay has brought about 6 dB below the next note's; the longer the fade,
// the more of the next sample sounds at that lower gain, and a fade into a murmur 8-15 dB
// under the vowel dips the further. A short fade from a sample that is at its level
// (levelMs) is a join as fast as a closing or opening mouth.
constexpr long kCrossFadeMs = 10;

// The timeline of `length` samples at `fs` Hz (any rate of at least 8 kHz). False with a
// reason when nothing in it stands out from its quietest part.
bool findSyllableTimeline(const double* x, long length, double fs, SyllableTimeline* out, std::string* why);

// The table values for a timeline: offset where the start has ramped up (levelMs; a legato
// join cross-fades into the sample's first frames, and a quiet attack there is a hole
// between the notes), consonant and pre-utterance up to
// the vowel's start, blank such that koe's stretched vowel ends where the vowel's full
// level does (sustainEndMs; the sound's end when the vowel is full for less than
// kMinSustainMs): the rest of the recording plus the offset, since koe counts the vowel's
// end from the offset (docs/oto-ini.md),
// overlap kCrossFadeMs.
constexpr double kMinSustainMs = 50.0;
OtoTimes proposeOtoTimes(const SyllableTimeline& t);

struct ProposalReport {
    int lines = 0;          // recordings in the table
    int failed = 0;         // recordings left out, and a table that could not be written
    std::string tablePath;  // where the table went (empty when none was written)
};

// Writes a table for the recordings DIR/NAME.wav (NAME without "."; other files are
// reported and left out), one line "NAME.wav=NAME,offset,consonant,blank,preutterance,
// overlap" per recording in byte order of the names, CRLF line ends. The table is
// DIR/oto.ini when there is none yet or `force` is set; otherwise the first free name of
// DIR/oto-proposed.ini, DIR/oto-proposed-2.ini, ... An existing file is never replaced
// without `force`, even when another process creates it meanwhile. Problems are reported
// on `err`.
ProposalReport writeProposedTable(const std::string& dir, bool force, std::ostream& err);

}  // namespace analysis
