#include "sequence/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

TextEncoding guessEncoding(std::string_view text) {
    bool multiByte = false;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Length of the sequence and the smallest code point it may encode.
        size_t length;
        uint32_t cp, minimum;
        if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, minimum = 0x10000;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up.
            return TextEncoding::Other;
        }
        // Keeps the loop below from reading past the end of truncated text.
        if (text.size() - i < length) return TextEncoding::Other;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) return TextEncoding::Other;
            // E3 81 82 goes 0x3, 0xC1, 0x3042.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return TextEncoding::Other;
        multiByte = true;
        i += length;
    }
    return multiByte ? TextEncoding::Utf8 : TextEncoding::Ascii;
}

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts `in` from code page 932; bytes that are not valid become U+FFFD one by one.
void convertCp932(std::string_view in, std::string* out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *out = std::string(in);
        return;
    }
    out->clear();
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[256];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short): replace one byte and go on after it.
        out->append(kReplacement);
        ++src;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
}

}  // namespace

std::string textAsUtf8(std::string_view bytes) {
    // UTF-8 kana are often valid code page 932 too (as kanji), never the other way round.
    if (guessEncoding(bytes) != TextEncoding::Other) return std::string(bytes);
    std::string out;
    convertCp932(bytes, &out);
    return out;
}

