#pragma once
// Pronunciation of words in Latin-script languages, from the espeak-ng phonemiser
// (libespeak-ng, with the language data of the espeak-ng-data package).
//
// espeak-ng keeps its state in globals and is not thread-safe: every call here takes one
// process-wide lock, the library is started once (on the first call) and stopped at exit.
// A word is phonemised on its own, with the language's voice selected for it, so its
// phonemes do not depend on what was phonemised before: the same word always gives the
// same phonemes.

#include <string>
#include <string_view>
#include <vector>

namespace koe_import {

// True when espeak-ng can phonemise `language` (a code such as "de", "en", "fr", "it",
// "la", "en-us"). False with a one-line reason in *reason when the library cannot start
// (its data is missing) or has no such language.
bool phonemiserHasLanguage(const std::string& language, std::string* reason);

// The phonemes of `word` (UTF-8) in `language`, in IPA (UTF-8), one string per phoneme:
// a vowel, a diphthong ("aʊ"), an affricate ("ts") or a consonant, with stress marks and
// length marks removed and nasal and syllabic marks kept ("ɑ̃", "n̩"). Letters are
// lowered first (an all-capital word would be spelled out letter by letter). Empty
// when the word holds nothing to pronounce. Throws ImportError when espeak-ng cannot
// start or lacks the language.
std::vector<std::string> phonemiseWord(std::string_view word, const std::string& language);

}  // namespace koe_import
