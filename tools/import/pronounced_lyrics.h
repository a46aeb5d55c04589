#pragma once
// Words of Latin-script languages sung on a Japanese voicebank: each written syllable
// becomes the table's syllable (kana or romaji) nearest its pronunciation.
//
// A word whose syllables the score spreads over several notes is phonemised whole (by
// espeak-ng, phonemes.h), and its phonemes are split back onto the notes at its vowels:
//   - Each note sings one vowel nucleus. When the word has fewer nuclei than notes, its
//     diphthongs are split (Latin e-le-i-son: ɛ lɛ ɪ sɔn); when still fewer, the
//     syllables past its last nucleus are phonemised each on its own, and one of
//     consonants alone (French sem-blent, whose ending is mute when spoken) sings them on
//     a schwa, as sung French does. When it has more nuclei than notes, the last note
//     takes the rest.
//   - The nucleus becomes the nearest Japanese vowel: a (a ɑ ɐ æ ʌ ɜ and the nasal
//     ɑ̃ ɛ̃ œ̃), i (i ɪ ɨ), u (u ʊ ɯ, a syllabic consonant), e (e ɛ ø œ), o (o ɔ ɒ ɔ̃);
//     the schwa ə is a in English and e elsewhere; the front rounded y ʏ sing the
//     palatal u (ゆ, りゅ) except in Latin, where they are i; a diphthong sings its
//     first vowel.
//   - The onset is one consonant of the cluster before the nucleus: the one nearest the
//     vowel, or the obstruent before it when that is a liquid or glide and the written
//     syllable starts with two consonant letters (Frau sings ふぁ, Stern て, Stern-lein
//     ら, Love-liest り); it becomes the nearest Japanese row (l r ʁ ɹ → r, v → b,
//     θ → s, ð → z, x ç → h, ŋ → g, ...), then the next rows it may stand for, then the
//     vowel alone: the first of these syllables the table holds is sung.
//   - Codas (the consonants after a word's last nucleus) are not sung: one note holds one
//     syllable of the table, and koe sings one sample per note.

#include <string>
#include <vector>

#include "import/lyric_mapper.h"
#include "import/score.h"

namespace koe_import {

// The table's names for the syllables of one word, written syllable by syllable
// (UTF-8, hyphens removed), in `language`: one name per syllable, empty where the table
// holds nothing near (not even the vowel) or the syllable has nothing to pronounce.
// Throws ImportError when espeak-ng cannot start or lacks the language.
std::vector<std::string> singWord(const std::vector<std::string>& syllables, const std::string& language,
                                  const VoicebankNames& voicebank);

// What each of `notes` sings by pronunciation: for a note with a Syllable, the table's
// name singWord gives for it within its word (words are joined by
// ScoreNote::wordContinues); empty for the other notes. Each distinct word is
// phonemised once.
std::vector<std::string> pronouncedSyllables(const std::vector<ScoreNote>& notes, const std::string& language,
                                             const VoicebankNames& voicebank);

struct Pronunciation {
    std::vector<std::string> syllables;  // per note of the score, as pronouncedSyllables;
                                         // empty when no language applies
    std::string language;                // the language's English name ("German"), or its
                                         // code in quotes; for the song's header
    std::string source;                  // how it was found (LyricLanguage::source)
    std::vector<std::string> warnings;   // one line each
};

// The pronounced syllables of a score's notes in the language `option` names ("auto",
// "none" or a language code; see chooseLyricLanguage; guessed, the language of each verse
// the unfolded passes sing is guessed apart). Japanese lyrics, and lyrics whose
// language cannot be told, get none. An xml:lang espeak-ng lacks falls back to the guess
// from the words, with a warning; so does a guessed language when espeak-ng cannot start.
// Throws ImportError when `option` names a language espeak-ng lacks or espeak-ng cannot
// start for it.
Pronunciation pronounceScore(const Score& score, const VoicebankNames& voicebank, const std::string& option);

}  // namespace koe_import
