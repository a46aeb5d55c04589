/*
 * Copies the text byte by byte, replacing control bytes with a four-character hex escape; empty
 * text gives an empty string.
 */
#include "signal/message_text.h"

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string spEscapeControls(std::string_view text, bool keepLineEnds) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isControl(c) && !(keepLineEnds && c == '\n')) {
            out += "\\x";
            // High four bits first, then the low four: ESC (0x1b) becomes \x1b.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
