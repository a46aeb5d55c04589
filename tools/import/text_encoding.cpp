/*
 * Decodes and encodes UTF-8 by hand and leaves the other encodings to iconv. nextCodePoint is the
 * strict decoder on which isValidUtf8 rests, and the conversions and the detection rely on that
 * check in turn. convertText gives up on the whole text when one sequence cannot be converted,
 * while convertReplacing goes on character by character. Each iconv descriptor is opened and
 * closed within one call, so calls share no state.
 */
#include "import/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace koe_import {

const char* iconvName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return "UTF-8";
        case TextEncoding::Cp932: return "CP932";
        case TextEncoding::Latin1: return "ISO-8859-1";
    }
    return "UTF-8";
}

const char* displayName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return "UTF-8";
        case TextEncoding::Cp932: return "code page 932";
        case TextEncoding::Latin1: return "Latin-1";
    }
    return "UTF-8";
}

long nextCodePoint(std::string_view text, size_t* i) {
    const unsigned char c = static_cast<unsigned char>(text[*i]);
    // The lead byte's high bits give the length: 0xE3 announces three bytes. A continuation byte
    // (0x80 to 0xBF) or 0xF8 and above gives 0 and is refused as a start.
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || *i + len > text.size()) {
        ++*i;
        return -1;
    }
    // The mask strips the length bits, then each continuation byte adds six bits: E3 81 82 goes
    // 0x3, 0xC1, 0x3042.
    long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[*i + k]);
        if ((d & 0xC0) != 0x80) {
            // Only the lead byte is skipped, since the byte that broke the sequence may itself
            // start a character.
            ++*i;
            return -1;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and so is refused as overlong.
    static const long kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*i;
        return -1;
    }
    *i += len;
    return cp;
}

void appendCodePoint(std::string& out, long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (nextCodePoint(text, &i) < 0) return false;
    }
    return true;
}

bool convertText(std::string_view text, TextEncoding from, TextEncoding to, std::string* out) {
    out->clear();
    if (from == to) {
        // Between equal encodings the bytes are copied unchanged, and only UTF-8 is checked first.
        if (from == TextEncoding::Utf8 && !isValidUtf8(text)) return false;
        out->assign(text);
        return true;
    }
    iconv_t cd = iconv_open(iconvName(to), iconvName(from));
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv takes a pointer to non-const input, hence the copy.
    std::vector<char> input(text.begin(), text.end());
    char* in = input.data();
    size_t inLeft = input.size();
    // Four output bytes per input byte cover every conversion among these encodings.
    std::vector<char> buffer(input.size() * 4 + 4);
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    // A call without input makes iconv write out whatever it still holds for the end of the text.
    if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return false;
    out->assign(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
    return true;
}

size_t convertReplacing(std::string_view text, TextEncoding to, std::string* out) {
    out->clear();
    // The descriptor stays invalid for UTF-8, which needs none, and also when iconv_open fails; in
    // that case ASCII is still copied and every other character becomes "?".
    iconv_t cd = to == TextEncoding::Utf8 ? reinterpret_cast<iconv_t>(-1) : iconv_open(iconvName(to), "UTF-8");
    const bool direct = to == TextEncoding::Utf8;
    size_t replaced = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        const bool valid = len > 0 && i + len <= text.size() && isValidUtf8(text.substr(i, len));
        bool written = false;
        if (valid && (direct || len == 1)) {
            out->append(text.substr(i, len));
            written = true;
        } else if (valid && cd != reinterpret_cast<iconv_t>(-1)) {
            char input[4];
            text.copy(input, len, i);
            char output[16];
            char* in = input;
            char* o = output;
            size_t inLeft = len, outLeft = sizeof output;
            // Puts the descriptor back in its initial state, so that a character that failed
            // earlier cannot affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
                iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1)) {
                out->append(output, static_cast<size_t>(o - output));
                written = true;
            }
        }
        if (!written) {
            *out += '?';
            ++replaced;
        }
        // After an invalid byte only that byte is passed over: E3 41 gives "?A" and counts one
        // replacement.
        i += valid ? len : 1;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return replaced;
}

TextEncoding detectEncoding(std::string_view text) {
    // The order matters: UTF-8 has the strictest form and is tried first, while Latin-1 comes last
    // because it has a character for every byte value and so could never be ruled out.
    if (isValidUtf8(text)) return TextEncoding::Utf8;
    std::string ignored;
    if (convertText(text, TextEncoding::Cp932, TextEncoding::Utf8, &ignored)) return TextEncoding::Cp932;
    return TextEncoding::Latin1;
}

}  // namespace koe_import
