#pragma once
// What each note sings: syllables matched to the voicebank's names (hiragana, katakana and
// romaji mapped onto the form the table uses), melismas continuing the previous
// syllable's vowel, and a default lyric for notes without one.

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

struct LyricAssignment {
    std::vector<std::string> lyrics;  // UTF-8, one per note
    size_t pronounced = 0;            // notes that sing a syllable of `pronounced`
};

// Assigns a lyric to every note of `notes` (in order). `voicebank` may be null (lyrics are
// then kept as written, vowels in the syllable's own form). `defaultLyric` (UTF-8) is
// sung by notes without a lyric that do not continue a melisma; empty means the table's
// first vowel, or "a". `pronounced`, when given (one per note, pronounced_lyrics.h), is
// what a syllable that is not a table name as written sings instead, where not empty
// (before its other written forms are tried: English "me" sings み, not め); a melisma
// then continues its vowel.
LyricAssignment assignLyrics(const std::vector<ScoreNote>& notes, const VoicebankNames* voicebank,
                             const std::string& defaultLyric, const std::vector<std::string>* pronounced = nullptr);

}  // namespace koe_import
