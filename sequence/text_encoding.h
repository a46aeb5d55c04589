#pragma once
// Telling UTF-8 text from code page 932 text, for the hint that a song and its voicebank
// table use different encodings (lyrics are compared byte for byte).

#include <string>
#include <string_view>

enum class TextEncoding {
    Ascii,  // only bytes below 0x80: the same in both encodings
    Utf8,   // valid UTF-8 with at least one multi-byte sequence
    Other,  // not valid UTF-8: taken to be code page 932
};

// The encoding `text` is written in, by the UTF-8 rules (shortest forms, no surrogates,
// at most U+10FFFF). Code page 932 kana and kanji are almost never valid UTF-8.
TextEncoding guessEncoding(std::string_view text);

// The bytes as UTF-8, for showing: ASCII and valid UTF-8 (a table saved as UTF-8)
// unchanged, anything else read as code page 932 (glibc iconv), each byte that cannot be
// converted becoming U+FFFD.
std::string textAsUtf8(std::string_view bytes);
