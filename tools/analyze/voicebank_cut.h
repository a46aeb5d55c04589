#pragma once
// Cutting a consonant-vowel voicebank out of sung songs with phoneme labels.
//
// Input: songs as pairs of a recording and its HTK-style label file (one phoneme a line,
// "START END PHONEME", times in 100 ns units; `pau` silence, `cl` a closure, `N` the
// moraic nasal, a i u e o the vowels, every other name a consonant or glide such as k, sh,
// ch, ts, ky, ny, w, y). Output: one WAVE recording per alias and an oto.ini for them.
//
// Every vowel of the labels is a candidate for the syllable it ends: the consonant before
// it and the vowel spell a kana (k + a: か, ky + o: きょ, t + i: てぃ); a vowel after a rest,
// a closure, a vowel or ん is the bare vowel (あ), and ん is its own candidate. A vowel
// after a consonant is also a candidate for the bare vowel, cut from the vowel's start, at
// a cost. Of the candidates of one alias the cheapest wins (candidateCost): a steady pitch
// near the middle of the singer's range, a long vowel, nothing but silence or the same
// vowel before a bare vowel.
//
// How a cut is laid out for koe (driver/frame_mapping.h): the recording starts
// kLeadMs before the consonant (the analysis then has context there) and ends kTrimMs
// before the vowel's labelled end (the next phoneme's transition is left out). The line is
//     offset = kLeadMs, consonant = preutterance = the consonant's length,
//     overlap = a third of it (at most kMaxOverlapMs), blank = kLeadMs + margin,
// so at dynamics 64 the vowel is stretched up to `margin` ms before the recording's end.
// koe shortens the consonant as the dynamics rise (to 2^(-191/64) of it at 255), and
// the vowel's last frame moves later by what the consonant lost; `margin` is that loss at
// dynamics 255 plus two frames, so no note, at any dynamics and length, reads past the
// analysis (positive blanks count from the end in koe; a negative blank would be read as
// running past it). The recording keeps at least `margin` + 1 ms after the consonant (a
// short vowel takes a little of what follows), so that at dynamics 0, where the consonant
// lasts twice as long, the vowel never maps back before `offset`. A bare vowel or ん
// takes its first kAttackMs as its "consonant".

#include <iosfwd>
#include <string>
#include <vector>

namespace analysis {

// One labelled phoneme: [startMs, endMs) in the song.
struct Phone {
    double startMs = 0.0;
    double endMs = 0.0;
    std::string name;
};

// Parses label text (LF or CRLF lines; blank lines skipped). False with "line N: why" in
// *error (or "cannot be read" after a read error) for a line that is not two non-negative integers and a name, an end before its
// start, or a phoneme starting before the previous one ends (overlaps of up to 1 ms, the
// labels' rounding, are allowed).
bool parseLabels(std::istream& in, std::vector<Phone>* phones, std::string* error);

// The hiragana alias (UTF-8) of consonant `consonant` (empty for none) followed by vowel
// `vowel` (a i u e o, or N for ん); empty when the pair spells no kana.
std::string kanaOf(const std::string& consonant, const std::string& vowel);

constexpr double kLeadMs = 20.0;       // recording kept before the consonant: analysis context
constexpr double kTrimMs = 10.0;       // left off the vowel's end: the next phoneme's transition
constexpr double kAttackMs = 20.0;     // a bare vowel's onset, played unstretched
constexpr double kMaxOverlapMs = 30.0; // the cross-fade with the previous note
constexpr double kMaxVowelMs = 900.0;  // longest vowel cut: keeps the voicebank small
// The shortest consonant koe plays, as a share of the labelled one: 2^((64 - 255) / 64),
// at the highest dynamics.
constexpr double kShortestConsonantShare = 0.12641;

// One instance of an alias in a song.
struct Candidate {
    std::string alias;         // hiragana, UTF-8
    int song = 0;              // index into the songs
    double consonantMs = 0.0;  // start of the consonant (of the vowel, for a bare vowel)
    double vowelMs = 0.0;      // start of the vowel
    double endMs = 0.0;        // end of the vowel as labelled
    bool cleanBefore = false;  // a rest, closure or the same vowel before it (bare vowels)
    bool afterConsonant = false;  // a bare vowel cut from a consonant-vowel syllable
    // Filled in from the song's F0 (0 = unvoiced) before costs are compared:
    double medianHz = 0.0;        // over the vowel's middle
    double spreadCents = 0.0;     // standard deviation there
    double voicedShare = 0.0;     // of the vowel's frames
};

// Every candidate of one song (`song` its index), in label order.
std::vector<Candidate> findCandidates(const std::vector<Phone>& phones, int song);

// Fills medianHz, spreadCents and voicedShare from `f0` (Hz per 1 ms frame from the
// song's start, 0 unvoiced), over the vowel less 30 ms at either end (all of it when
// shorter than 100 ms).
void measurePitch(const std::vector<double>& f0, Candidate* c);

// What a candidate costs (lower is better), given the middle of the singer's range
// `centreHz`: a semitone from the centre costs 1, 25 cents of spread 1, each halving of
// the vowel below 600 ms 4, an unvoiced share of the vowel 20 times that share, a bare
// vowel with another vowel before it 2, one cut from after a consonant 6.
double candidateCost(const Candidate& c, double centreHz);

// The middle of the range: the median of the candidates' medianHz (voiced ones only); 0
// when none is voiced.
double rangeCentreHz(const std::vector<Candidate>& all);

// The cheapest candidate of each alias, in the aliases' UTF-8 byte order.
std::vector<Candidate> chooseBest(const std::vector<Candidate>& all, double centreHz);

// A cut: the span of the song it takes and its oto.ini fields (whole milliseconds).
struct Cut {
    double fromMs = 0.0, toMs = 0.0;  // in the song
    int offset = 0, consonant = 0, blank = 0, preutterance = 0, overlap = 0;
};

// The cut for candidate c, laid out as the top of this file says.
Cut cutFor(const Candidate& c);

struct CutSong {
    std::string labelPath;
    std::string wavePath;
};

struct CutReport {
    int aliases = 0;
    int failed = 0;  // songs or outputs that could not be read or written
};

// Reads every song (its recording at 44100 Hz, mixed to mono), chooses the best instance
// of every alias, and writes OUT_DIR/ALIAS.wav (44100 Hz, 16-bit mono; ALIAS in code page
// 932) and OUT_DIR/oto.ini (code page 932, CRLF lines, in the byte order of the names) atomically.
// Problems go to `log` ("koe-cut-voicebank: PATH: why"); a song that cannot be read is
// skipped. Nothing is written when no alias was found.
CutReport cutVoicebank(const std::vector<CutSong>& songs, const std::string& outDir, std::ostream& log);

}  // namespace analysis
