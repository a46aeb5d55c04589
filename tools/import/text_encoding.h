#pragma once
// Conversions between UTF-8 and the byte encodings lyrics come in (code page 932,
// Latin-1), through iconv.

#include <string>
#include <string_view>

namespace koe_import {

enum class TextEncoding { Utf8, Cp932, Latin1 };

// The iconv name of an encoding ("UTF-8", "CP932", "ISO-8859-1") and a readable one
// ("UTF-8", "code page 932", "Latin-1").
const char* iconvName(TextEncoding encoding);
const char* displayName(TextEncoding encoding);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

// The code points of UTF-8 `text`; a byte that starts no well-formed character becomes
// U+FFFD.
std::u32string codePoints(std::string_view text);

// The UTF-8 bytes of one code point (at most U+10FFFF; others give U+FFFD).
std::string utf8Of(char32_t codePoint);

// Converts `text` between two encodings. False when some byte sequence has no
// conversion (*out is then unspecified). The output is allocated by the call.
bool convertText(std::string_view text, TextEncoding from, TextEncoding to, std::string* out);

// The encoding of lyric bytes of unknown origin: UTF-8 when they are valid UTF-8 (plain
// ASCII included), else code page 932 when they convert from it, else Latin-1.
TextEncoding detectEncoding(std::string_view text);

}  // namespace koe_import
