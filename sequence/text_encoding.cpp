/*
 * Classifies text in one pass that decodes each UTF-8 sequence and stops with Other at the first
 * violation. Empty text yields Ascii.
 */
#include "sequence/text_encoding.h"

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
