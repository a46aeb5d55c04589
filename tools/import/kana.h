#pragma once
// Japanese syllables in their three written forms: hiragana, katakana and Hepburn romaji
// (UTF-8 text). Lyrics are matched against a voicebank in whichever form its names use.

#include <string>
#include <string_view>
#include <vector>

namespace koe_import {

enum class KanaForm { Hiragana, Katakana, Romaji, Other };

// The form of a whole lyric: Hiragana or Katakana when every character is one (the
// prolonged sound mark ー counts as either), Romaji when it is ASCII letters that spell
// syllables, else Other.
KanaForm kanaForm(std::string_view text);

// `text` rewritten in `form`; empty when it cannot be (Other text, or form Other).
// Romaji output is lower case Hepburn (し → shi, つ → tsu, ふ → fu, を → o, ん → n,
// っ doubles the next consonant); romaji input also accepts the common alternatives
// (si, ti, tu, hu, zi, wo, nn, n' before a vowel) and upper case.
std::string toForm(std::string_view text, KanaForm form);

// The vowel the last syllable of `text` ends on, in romaji ("a", "i", "u", "e", "o"; "n"
// for a final ん), or empty when `text` is not kana or romaji.
std::string finalVowel(std::string_view text);

// `text` with its width folded: half-width katakana (ｶ, ｶﾞ, ﾊﾟ: a voiced mark joins the
// kana before it, and one that joins nothing is dropped) and half-width 。「」、・ become
// full-width, full-width ASCII (ｋａ, ！) becomes ASCII, the ideographic space a blank.
// Everything else, bytes that are not UTF-8 included, is kept.
std::string foldWidth(std::string_view text);

// The morae of kana or romaji `text`, in hiragana: each kana with the small kana that
// join it (きゃ, ふぁ), and っ, ん and ー each on their own (おっ → お っ, かー → か ー,
// "kon" → こ ん). Empty when `text` is not kana (hiragana and katakana may mix) or
// romaji.
std::vector<std::string> morae(std::string_view text);

}  // namespace koe_import
