/*
 * Reduces a printed lyric to the text that is sung. The text is width-folded, decoded into code
 * points with a role for each, and rebuilt from the characters whose role lets them through. The
 * arrays of code points, byte views and roles run in parallel, so one index serves all three. The
 * stanza-number scan reads the roles too, so they must be complete before it picks where copying
 * starts.
 */
#include "import/lyric_cleanup.h"

#include <vector>

#include "import/kana.h"
#include "import/text_encoding.h"

namespace koe_import {

namespace {

// Only Keep, Apostrophe and Invisible get their own case when the text is rebuilt; Blank, Elision
// and Punctuation are dropped alike there. Blank still matters on its own, as it can end a stanza
// number.
enum class Role { Keep, Invisible, Blank, Elision, Punctuation, Apostrophe };

Role roleOf(long cp) {
    switch (cp) {
        case 0x00AD:                                         // soft hyphen
        case 0x200B: case 0x200C: case 0x200D: case 0x2060:  // zero-width space, (non-)joiner, word joiner
        case 0xFEFF: case 0x180E:                            // byte-order mark, Mongolian vowel separator
            return Role::Invisible;
        case ' ': case '\t': case '\n': case '\r': case 0x00A0: case 0x202F: case 0x205F:
            return Role::Blank;
        case 0x203F: case 0x2040: case 0x035C: case '_': case '~':  // ‿ ⁀ combining breve below
            return Role::Elision;
        case '\'': case 0x2019: case 0x02BC:                        // ' ’ ʼ
            return Role::Apostrophe;
        case 0x3001: case 0x3002: case 0x300C: case 0x300D: case 0x300E: case 0x300F:  // 、。「」『』
        case 0x30FB: case 0x2026: case 0x2025:                                         // ・ … ‥
        case 0x3010: case 0x3011: case 0x3008: case 0x3009: case 0x300A: case 0x300B:  // 【】〈〉《》
        case 0x3014: case 0x3015: case 0x301D: case 0x301E: case 0x301F:               // 〔〕〝〞〟
        case 0x201C: case 0x201D: case 0x2018: case 0x201A: case 0x201E: case 0x201B: case 0x201F:
        case 0x00AB: case 0x00BB: case 0x2039: case 0x203A:                            // « » ‹ ›
        case 0x00A1: case 0x00BF: case 0x00B7:                                         // ¡ ¿ ·
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:  // dashes
        case 0x266A: case 0x266B: case 0x266C: case 0x2669:                            // ♪ ♫ ♬ ♩
        case 0x2606: case 0x2605: case 0x2661: case 0x2665: case 0x25CB: case 0x25CF:  // ☆ ★ ♡ ♥ ○ ●
            return Role::Punctuation;
        default:
            break;
    }
    // The switch runs first, so U+200B is already Invisible, and ', _ and ~ have their roles
    // before the ASCII range below could claim them.
    if (cp >= 0x2000 && cp <= 0x200A) return Role::Blank;  // en quad .. hair space
    if (cp >= 0x21 && cp <= 0x7E && !((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))) {
        return Role::Punctuation;
    }
    return Role::Keep;
}

constexpr long kWaveDash = 0x301C;        // 〜, written for a held vowel
constexpr long kProlongedMark = 0x30FC;   // ー

bool isDigit(long cp) { return cp >= '0' && cp <= '9'; }

// Where the text starts once a leading stanza number ("1.", "2)", "3:", "1 ka") is skipped.
size_t afterStanzaNumber(const std::vector<long>& cps, const std::vector<Role>& roles) {
    size_t i = 0;
    while (i < cps.size() && (roles[i] == Role::Blank || roles[i] == Role::Invisible)) ++i;
    const size_t digits = i;
    while (i < cps.size() && isDigit(cps[i])) ++i;
    // Without leading digits, copying starts at 0; blanks skipped here are dropped later by their
    // role.
    if (i == digits) return 0;
    if (i < cps.size() && (cps[i] == '.' || cps[i] == ')' || cps[i] == ':')) return i + 1;
    if (i < cps.size() && roles[i] == Role::Blank) {
        size_t rest = i;
        while (rest < cps.size() && roles[rest] != Role::Keep) ++rest;
        // Returns the blank itself, which is dropped when copied. "1 ka" gives 1 and sings "ka",
        // while "1 !" finds no Keep character and keeps its "1".
        if (rest < cps.size()) return i;  // "1 ka": a number, a blank, and a syllable
    }
    return 0;
}

}  // namespace

std::string cleanLyric(std::string_view text) {
    const std::string folded = foldWidth(text);
    // The characters with their roles; bytes that do not decode are kept as they are (-1).
    std::vector<long> cps;
    // These views point into folded, which must stay alive and unchanged until out is built.
    std::vector<std::string_view> raw;  // the bytes of each
    cps.reserve(folded.size());
    raw.reserve(folded.size());
    for (size_t i = 0; i < folded.size();) {
        const size_t from = i;
        long cp = nextCodePoint(folded, &i);
        if (cp == kWaveDash) cp = kProlongedMark;
        cps.push_back(cp);
        raw.push_back(std::string_view(folded).substr(from, i - from));
    }
    std::vector<Role> roles(cps.size());
    // The negative test keeps undecodable bytes, so they are copied through raw.
    for (size_t i = 0; i < cps.size(); ++i) roles[i] = cps[i] < 0 ? Role::Keep : roleOf(cps[i]);

    std::string out;
    out.reserve(folded.size());
    bool letterBefore = false;  // the last character written is a letter (or kana)
    for (size_t i = afterStanzaNumber(cps, roles); i < cps.size(); ++i) {
        switch (roles[i]) {
            case Role::Keep:
                // The bytes in raw may still be those of 〜, since only the code point was
                // replaced, so the mark is written from its code point.
                if (cps[i] == kProlongedMark) {
                    appendCodePoint(out, kProlongedMark);
                } else {
                    out.append(raw[i]);
                }
                letterBefore = true;
                break;
            case Role::Apostrophe:
                // "don’t" becomes "don't", but "’tis" becomes "tis" because no letter comes before
                // the mark. One before ー is dropped as well.
                if (letterBefore && i + 1 < cps.size() && roles[i + 1] == Role::Keep && cps[i + 1] != kProlongedMark) {
                    out += '\'';
                }
                letterBefore = false;
                break;
            case Role::Invisible:
                // letterBefore is left alone, so a soft hyphen between a letter and an apostrophe
                // does not cost the apostrophe.
                break;
            default:
                letterBefore = false;
                break;
        }
    }
    return out;
}

}  // namespace koe_import
