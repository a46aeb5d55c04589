#pragma once
// Lyrics as they are printed, reduced to the syllable that is sung: scores carry
// punctuation, quotes, stanza numbers, invisible marks and half-width kana around and
// inside their syllables, and none of that is a voicebank name.

#include <string>
#include <string_view>

namespace koe_import {

// The syllable that `text` (UTF-8) sings, in this order:
// - width folded (foldWidth in kana.h: ｶ → カ, ｋａ → ka, ！ → !);
// - invisible marks dropped: soft hyphen, zero-width space, joiners, word joiner, byte-order
//   mark;
// - a leading stanza number dropped: digits followed by ".", ")" or ":" ("1." "2)"), or by
//   a blank and more text ("1 ka");
// - the wave dash 〜 read as the prolonged sound mark ー;
// - punctuation and symbols dropped wherever they stand: ASCII punctuation, 、。「」『』
//   ・…‥【】〈〉《》〔〕, quotes (“ ” ‘ ’ „ « » ‹ › 〝 〞 〟), ¡ ¿, dashes, ♪ ☆ ♡ and the
//   like; an apostrophe between two letters stays, as "'" (don't, kan'i);
// - elision marks (‿ ⁀ _ ~) and blanks of any kind (NBSP, thin and ideographic spaces
//   included) dropped, so syllables elided onto one note are read as one ("a‿e" → "ae").
// Empty when nothing singable is left. Text that is not UTF-8 is kept byte for byte where
// it does not decode. Work and memory are linear in the text's length.
std::string cleanLyric(std::string_view text);

}  // namespace koe_import
