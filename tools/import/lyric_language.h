#pragma once
// The language a score's words are in: as the user names it, as the score marks it
// (xml:lang), or guessed from the words themselves.

#include <string>
#include <vector>

#include "import/score.h"

namespace koe_import {

struct LyricLanguage {
    std::string code;    // espeak-ng language code ("de", "en", "fr", "it", "la", ...);
                         // "ja" for Japanese; empty when not known
    std::string source;  // how it was found: "given", "xml:lang", "guessed from the words";
                         // empty when not known
};

// Guesses the language of `words` (UTF-8, one sung word each, as written) among
// German, English, French, Italian, Latin and Japanese: Japanese when most words hold
// kana or kanji; else the language whose common short words (articles, pronouns,
// conjunctions; Japanese particles in romaji) and letters (ß, ç, é, ì, ...) occur most
// often, ties going to the earlier in that order. Empty when no word gives any clue.
std::string guessLanguage(const std::vector<std::string>& words);

// The sung words of a line of notes: the syllables of each word joined, a word's
// syllables being those linked by ScoreNote::wordContinues.
std::vector<std::string> sungWords(const std::vector<ScoreNote>& notes);

// The language of the score's lyrics: `option` when it is a language code; nothing when
// it is "none"; for "auto", the score's xml:lang, else the guess from its words.
LyricLanguage chooseLyricLanguage(const Score& score, const std::string& option);

}  // namespace koe_import
