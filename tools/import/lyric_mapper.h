#pragma once
// What each note sings: syllables matched to the voicebank's names, melismas continuing
// the previous syllable's vowel, and a default lyric for notes without one.
//
// A syllable is looked up in this order; the first step that finds it wins:
//  1. the lyric as written, when the table has that name;
//  2. the lyric cleaned (cleanLyric in lyric_cleanup.h: punctuation, quotes, stanza
//     numbers, invisible marks and blanks dropped, half-width kana made full-width), as
//     a name, then in lower case;
//  3. the cleaned lyric in another kana form: hiragana, katakana or Hepburn romaji
//     (kana.h), whichever the table has;
//  4. kana or romaji of several morae, split into them across the note (each mora found
//     as in step 3; small kana stay with their mora, so きゃ is one): ー holds the mora
//     before it (かー sings か over the whole note), っ closes the note with a rest
//     (おっ: お, then the closure), ん closes it with the table's ん (おん: お, then ん) or,
//     when the table has none, holds the mora before it. See PieceKind for the lengths;
//  5. words of other languages (a European song: pronounced_lyrics.h), the table's
//     syllable nearest their pronunciation. This step comes right after the cleaned lyric
//     as a name, before its lower case and kana forms: English "me" sings み, not め,
//     and "I" あ, not い;
//  6. the cleaned lyric as it is, which the table lacks: the note is silent, and the
//     lyric is counted in LyricAssignment::missing.
// Without a table, steps 1 and 3 to 5 are skipped: notes sing the cleaned lyric.
// A lyric that cleans to nothing ("、", "1.") is a note without a lyric; one that is only
// ー (or 〜) continues the syllable before it, as a melisma does.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "import/score.h"
#include "import/text_encoding.h"

namespace koe_import {

// The names of a voicebank table, decoded to UTF-8.
struct VoicebankNames {
    TextEncoding encoding = TextEncoding::Cp932;  // of the table's names: UTF-8 when every
                                                  // name is valid UTF-8, else code page 932
    std::set<std::string> names;                  // UTF-8; names that do not decode are left out
    std::string firstVowel;                       // the first vowel (a i u e o, in any form) in
                                                  // table order; empty when there is none
};

// Reads the names of the oto.ini at `path`. Throws ImportError when it cannot be read.
VoicebankNames readVoicebankNames(const std::string& path);

// How a piece of a split note is timed (pieceLengths).
enum class PieceKind {
    Mora,     // shares the note with the other morae, equally
    Nasal,    // a closing ん: the shorter of 2/5 of the note and 125 ms
    Closure,  // a closing っ: a rest of the shorter of 1/4 of the note and 100 ms
};

// One table syllable sung over part of a note, or a rest.
struct LyricPiece {
    std::string lyric;  // UTF-8; empty for a Closure
    PieceKind kind = PieceKind::Mora;
};

struct LyricAssignment {
    // UTF-8, one per note: what it sings (a split note: its first piece).
    std::vector<std::string> lyrics;
    // One per note: empty for a note sung whole, else the two or more pieces it is split
    // into, in order (the first is lyrics[i]).
    std::vector<std::vector<LyricPiece>> splits;
    // With a table: each lyric it lacks (after clean-up), and how many notes sing it.
    std::map<std::string, size_t> missing;
    // Notes that sing a syllable of `pronounced` (step 5).
    size_t pronounced = 0;
};

// Assigns a lyric to every note of `notes` (in order), looked up as above. `voicebank`
// may be null (lyrics are then cleaned but not looked up, vowels in the syllable's own
// form). `defaultLyric` (UTF-8) is sung by notes without a lyric that do not continue a
// melisma; empty means the table's first vowel, or "a". A melisma note sings the vowel
// the last syllable ends on (か → あ, ka → a, おん → ん, おっ → お), in the form the
// syllable is sung in, else its written form, else another form the table has; without
// one it sings the syllable's last sung piece again. Each syllable is looked up once, so
// the work is linear in the lyrics' length, however many notes continue them.
// `pronounced`, when given, holds one entry per note: the table name step 5 sings for
// the note's syllable, or empty; a melisma after it continues that name's vowel.
LyricAssignment assignLyrics(const std::vector<ScoreNote>& notes, const VoicebankNames* voicebank,
                             const std::string& defaultLyric, const std::vector<std::string>* pronounced = nullptr);

// The lengths in clocks of the pieces of a note `length` clocks long (> 0), in order and
// summing to `length`; `clocksPerSecond` (> 0) turns the caps of PieceKind into clocks.
// Nasal and Closure pieces take their length, the Mora pieces share what is left (the last
// takes the rounding). A note too short for that (a piece would get less than a clock)
// gives its whole length to the first piece and 0 to the others.
std::vector<int64_t> pieceLengths(const std::vector<LyricPiece>& pieces, int64_t length, double clocksPerSecond);

}  // namespace koe_import
