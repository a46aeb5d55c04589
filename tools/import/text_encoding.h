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

// The code point of the UTF-8 character at text[*i] (*i < text.size()), advancing *i past
// it; -1, with *i advanced by one byte, when the bytes there are not a well-formed
// character (overlong forms and surrogates included).
long nextCodePoint(std::string_view text, size_t* i);

// Appends `cp` (a code point: 0 .. 0x10FFFF, not a surrogate) to `out` as UTF-8.
void appendCodePoint(std::string& out, long cp);

// Converts `text` between two encodings. False when some byte sequence has no
// conversion (*out is then unspecified). The output is allocated by the call.
bool convertText(std::string_view text, TextEncoding from, TextEncoding to, std::string* out);

// Converts UTF-8 `text` into `to`, one character at a time: a character `to` cannot hold,
// or a byte that is not UTF-8, becomes "?". Returns how many were so replaced. Linear in
// the text.
size_t convertReplacing(std::string_view text, TextEncoding to, std::string* out);

// The encoding of lyric bytes of unknown origin: UTF-8 when they are valid UTF-8 (plain
// ASCII included), else code page 932 when they convert from it, else Latin-1.
TextEncoding detectEncoding(std::string_view text);

}  // namespace koe_import
