#pragma once
// Japanese syllables in their three written forms: hiragana, katakana and Hepburn romaji
// (UTF-8 text). Lyrics are matched against a voicebank in whichever form its names use.

#include <string>
#include <string_view>

namespace koe_import {

enum class KanaForm { Hiragana, Katakana, Romaji, Other };

// The form of a whole lyric: Hiragana or Katakana when every character is one (the
// prolonged sound mark ー counts as either), Romaji when it is ASCII letters that spell
// syllables, else Other.
KanaForm kanaForm(std::string_view text);

// `text` rewritten in `form`; empty when it cannot be (Other text, or form Other).
// Romaji output is lower case Hepburn (し → shi, つ → tsu, ふ → fu, を → o, ん → n,
// っ doubles the next consonant); romaji input also accepts the common alternatives
// (si, ti, tu, hu, zi, wo, nn) and upper case.
std::string toForm(std::string_view text, KanaForm form);

// The vowel the last syllable of `text` ends on, in romaji ("a", "i", "u", "e", "o"; "n"
// for a final ん), or empty when `text` is not kana or romaji.
std::string finalVowel(std::string_view text);

}  // namespace koe_import
