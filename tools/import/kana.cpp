/*
 * Recognises whether a lyric is hiragana, katakana or romaji and rewrites it from one into
 * another. Hiragana is the hub: input is first brought to hiragana, by shifting code points or by
 * matching spellings in the table, and from there to the form asked for. The helpers give an empty
 * string when any part of the text cannot be converted, and kanaForm relies on that to tell real
 * syllables from other text. The public functions build on each other, finalVowel on toForm and
 * toForm on kanaForm.
 */
#include "import/kana.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace koe_import {

namespace {

// Hiragana and their Hepburn spelling; digraphs before the single kana they start with
// so that a longest match finds them.
const std::vector<std::pair<std::string_view, std::string_view>>& kanaTable() {
    // The order of entries carries meaning in both directions. If き stood before きゃ, the latter
    // would come out as "ki" plus "ya". Where two kana share a spelling, romaji input gives the
    // earlier one, so ぢ becomes "ji" but "ji" becomes じ.
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"きゃ", "kya"}, {"きゅ", "kyu"}, {"きょ", "kyo"}, {"しゃ", "sha"}, {"しゅ", "shu"},
        {"しょ", "sho"}, {"しぇ", "she"}, {"ちゃ", "cha"}, {"ちゅ", "chu"}, {"ちょ", "cho"},
        {"ちぇ", "che"}, {"にゃ", "nya"}, {"にゅ", "nyu"}, {"にょ", "nyo"}, {"ひゃ", "hya"},
        {"ひゅ", "hyu"}, {"ひょ", "hyo"}, {"みゃ", "mya"}, {"みゅ", "myu"}, {"みょ", "myo"},
        {"りゃ", "rya"}, {"りゅ", "ryu"}, {"りょ", "ryo"}, {"ぎゃ", "gya"}, {"ぎゅ", "gyu"},
        {"ぎょ", "gyo"}, {"じゃ", "ja"},  {"じゅ", "ju"},  {"じょ", "jo"},  {"じぇ", "je"},
        {"びゃ", "bya"}, {"びゅ", "byu"}, {"びょ", "byo"}, {"ぴゃ", "pya"}, {"ぴゅ", "pyu"},
        {"ぴょ", "pyo"}, {"ふぁ", "fa"},  {"ふぃ", "fi"},  {"ふぇ", "fe"},  {"ふぉ", "fo"},
        {"てぃ", "ti"},  {"でぃ", "di"},  {"とぅ", "tu"},  {"どぅ", "du"},  {"うぃ", "wi"},
        {"うぇ", "we"},  {"つぁ", "tsa"},
        {"あ", "a"},   {"い", "i"},   {"う", "u"},   {"え", "e"},   {"お", "o"},
        {"か", "ka"},  {"き", "ki"},  {"く", "ku"},  {"け", "ke"},  {"こ", "ko"},
        {"さ", "sa"},  {"し", "shi"}, {"す", "su"},  {"せ", "se"},  {"そ", "so"},
        {"た", "ta"},  {"ち", "chi"}, {"つ", "tsu"}, {"て", "te"},  {"と", "to"},
        {"な", "na"},  {"に", "ni"},  {"ぬ", "nu"},  {"ね", "ne"},  {"の", "no"},
        {"は", "ha"},  {"ひ", "hi"},  {"ふ", "fu"},  {"へ", "he"},  {"ほ", "ho"},
        {"ま", "ma"},  {"み", "mi"},  {"む", "mu"},  {"め", "me"},  {"も", "mo"},
        {"や", "ya"},  {"ゆ", "yu"},  {"よ", "yo"},
        {"ら", "ra"},  {"り", "ri"},  {"る", "ru"},  {"れ", "re"},  {"ろ", "ro"},
        {"わ", "wa"},  {"ゐ", "i"},   {"ゑ", "e"},   {"を", "o"},   {"ん", "n"},
        {"が", "ga"},  {"ぎ", "gi"},  {"ぐ", "gu"},  {"げ", "ge"},  {"ご", "go"},
        {"ざ", "za"},  {"じ", "ji"},  {"ず", "zu"},  {"ぜ", "ze"},  {"ぞ", "zo"},
        {"だ", "da"},  {"ぢ", "ji"},  {"づ", "zu"},  {"で", "de"},  {"ど", "do"},
        {"ば", "ba"},  {"び", "bi"},  {"ぶ", "bu"},  {"べ", "be"},  {"ぼ", "bo"},
        {"ぱ", "pa"},  {"ぴ", "pi"},  {"ぷ", "pu"},  {"ぺ", "pe"},  {"ぽ", "po"},
        {"ゔ", "vu"},  {"ぁ", "a"},   {"ぃ", "i"},   {"ぅ", "u"},   {"ぇ", "e"},
        {"ぉ", "o"},   {"ゃ", "ya"},  {"ゅ", "yu"},  {"ょ", "yo"},  {"ゎ", "wa"},
    };
    return table;
}

// Romaji spellings that are not the table's Hepburn ones, and the kana they stand for.
const std::vector<std::pair<std::string_view, std::string_view>>& romajiAlternatives() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"si", "し"}, {"ti", "ち"}, {"tu", "つ"}, {"hu", "ふ"}, {"zi", "じ"}, {"di", "ぢ"},
        {"du", "づ"}, {"wo", "を"}, {"sya", "しゃ"}, {"syu", "しゅ"},
        {"syo", "しょ"}, {"tya", "ちゃ"}, {"tyu", "ちゅ"}, {"tyo", "ちょ"}, {"zya", "じゃ"},
        {"zyu", "じゅ"}, {"zyo", "じょ"}, {"jya", "じゃ"}, {"jyu", "じゅ"}, {"jyo", "じょ"},
    };
    return table;
}

constexpr std::string_view kProlonged = "ー";

// Decodes one UTF-8 character at `i`; returns its code point and advances `i`, or -1.
long nextCodePoint(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and 0 marks a byte that cannot start a character. For あ, the
    // bytes E3 81 82 give a length of 3 and the code point 0x3042.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // `i` stays where it was on failure, so a caller has to stop at -1 or it would loop forever.
    if (len == 0 || i + len > s.size()) return -1;
    long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Writes at most three bytes, enough up to U+FFFF. shiftScript passes only kana and the prolonged
// mark, which all lie below that.
void appendCodePoint(std::string& out, long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr long kHiraganaFirst = 0x3041, kHiraganaLast = 0x3096;
constexpr long kKatakanaShift = 0x60;  // ァ (U+30A1) - ぁ (U+3041)
constexpr long kProlongedMark = 0x30FC;

// Shifts every character of one script into the other; empty when a character is of
// neither. `toKatakana` picks the direction.
std::string shiftScript(std::string_view s, bool toKatakana) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        long cp = nextCodePoint(s, i);
        // The mark belongs to both scripts and lies outside the shifted range, so it is copied
        // unchanged.
        if (cp == kProlongedMark) {
            appendCodePoint(out, cp);
        } else if (cp >= kHiraganaFirst && cp <= kHiraganaLast) {
            // A character already in the wanted script is kept, so mixed text comes out uniform.
            // Otherwise the two blocks differ by a fixed distance: あ, 0x3042, plus 0x60 is ア,
            // 0x30A2.
            appendCodePoint(out, toKatakana ? cp + kKatakanaShift : cp);
        } else if (cp >= kHiraganaFirst + kKatakanaShift && cp <= kHiraganaLast + kKatakanaShift) {
            appendCodePoint(out, toKatakana ? cp : cp - kKatakanaShift);
        } else {
            // A failed decode ends up here too, since -1 is in neither range.
            return {};
        }
    }
    return out;
}

bool isVowel(char c) { return c == 'a' || c == 'i' || c == 'u' || c == 'e' || c == 'o'; }

// Walks the text from left to right and remembers a っ until the next syllable supplies the
// consonant to double. がっこう gives "ga", then "k" and "ko", then "u": "gakkou".
std::string hiraganaToRomaji(std::string_view s) {
    std::string out;
    bool doubleNext = false;
    size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, 3) == "っ") {
            doubleNext = true;
            i += 3;
            continue;
        }
        if (s.substr(i, kProlonged.size()) == kProlonged) {
            // The mark repeats the vowel before it, so かー is "kaa". At the start or after ん there
            // is no vowel to repeat and the text is refused.
            if (out.empty() || !isVowel(out.back())) return {};
            out += out.back();
            i += kProlonged.size();
            continue;
        }
        bool matched = false;
        for (const auto& [kana, romaji] : kanaTable()) {
            if (s.substr(i, kana.size()) == kana) {
                // Hepburn doubles "ch" with a "t": っち is "tchi".
                if (doubleNext) out += romaji[0] == 'c' ? 't' : romaji[0];
                doubleNext = false;
                out += romaji;
                i += kana.size();
                matched = true;
                break;
            }
        }
        if (!matched) return {};
    }
    // A っ at the very end has no consonant to double, so the text has no romaji form.
    if (doubleNext) return {};
    return out;
}

// Takes the longest spelling at each position, after the special cases for doubled consonants and
// "nn". "konnichiwa" is read as こ, ん, に, ち, わ. A position where nothing fits makes the whole
// result empty.
std::string romajiToHiragana(std::string_view input) {
    std::string s;
    for (char c : input) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // A doubled consonant (or "tch") is a small tsu before the syllable.
        if (i + 1 < s.size() && !isVowel(s[i]) && s[i] != 'n' &&
            (s[i] == s[i + 1] || (s[i] == 't' && s[i + 1] == 'c'))) {
            out += "っ";
            // Only the first of the two consonants is used up; the second still starts its
            // syllable. "matcha" gives ま, っ and then ちゃ from "cha".
            ++i;
            continue;
        }
        // "nn" not starting a syllable is one ん (konnichiwa keeps its second n for に).
        if (s[i] == 'n' && i + 1 < s.size() && s[i + 1] == 'n' &&
            (i + 2 == s.size() || !(isVowel(s[i + 2]) || s[i + 2] == 'y'))) {
            out += "ん";
            i += 2;
            continue;
        }
        // Of spellings of equal length the table's first wins, so the small kana listed
        // after the full ones are never produced.
        std::string_view best;
        size_t bestLen = 0;
        for (const auto& [kana, romaji] : kanaTable()) {
            if (romaji.size() > bestLen && s.compare(i, romaji.size(), romaji) == 0) {
                best = kana;
                bestLen = romaji.size();
            }
        }
        // The alternatives win ties: "tu" and "ti" are つ and ち more often than とぅ and てぃ.
        for (const auto& [romaji, kana] : romajiAlternatives()) {
            if (romaji.size() >= bestLen && s.compare(i, romaji.size(), romaji) == 0) {
                best = kana;
                bestLen = romaji.size();
            }
        }
        // A lone "n" is ん, unless a vowel or "y" follows (then it starts na/nya...).
        if (bestLen == 1 && s[i] == 'n' && i + 1 < s.size() && (isVowel(s[i + 1]) || s[i + 1] == 'y')) {
            bestLen = 0;
        }
        if (bestLen == 0) return {};
        out += best;
        i += bestLen;
    }
    return out;
}

}  // namespace

KanaForm kanaForm(std::string_view text) {
    if (text.empty()) return KanaForm::Other;
    bool ascii = true;
    for (char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c))) ascii = false;
    }
    // Letters count as romaji only if they can be split into syllables throughout. "hello" fails
    // at "lo" and is Other, but an English word such as "me" passes as め.
    if (ascii) return romajiToHiragana(text).empty() ? KanaForm::Other : KanaForm::Romaji;
    const std::string hira = shiftScript(text, false);
    // Converting on to romaji checks that the characters form syllables. A lone ー or っ is kana by
    // code point but is turned away here.
    if (hira.empty() || hiraganaToRomaji(hira).empty()) return KanaForm::Other;
    // Text that the shift to hiragana left unchanged was hiragana already; the next line makes the
    // same test for katakana. かカ changes in both directions and so is neither.
    if (hira == text) return KanaForm::Hiragana;
    if (shiftScript(text, true) == text) return KanaForm::Katakana;
    return KanaForm::Other;  // mixed scripts
}

std::string toForm(std::string_view text, KanaForm form) {
    const KanaForm from = kanaForm(text);
    if (from == KanaForm::Other || form == KanaForm::Other) return {};
    // The detour through hiragana is taken even when the form stays the same, which also
    // normalises the spelling: "si" asked for as romaji comes back as "shi".
    const std::string hira = from == KanaForm::Romaji ? romajiToHiragana(text) : shiftScript(text, false);
    switch (form) {
        case KanaForm::Hiragana: return hira;
        case KanaForm::Katakana: return shiftScript(hira, true);
        case KanaForm::Romaji: return hiraganaToRomaji(hira);
        case KanaForm::Other: break;
    }
    return {};
}

// The last letter is enough because each spelling in the table ends in a vowel or is the "n" of ん.
// きょう is "kyou" and gives "u"; かん is "kan" and gives "n".
std::string finalVowel(std::string_view text) {
    const std::string romaji = toForm(text, KanaForm::Romaji);
    if (romaji.empty()) return {};
    const char last = romaji.back();
    if (isVowel(last) || last == 'n') return std::string(1, last);
    return {};
}

}  // namespace koe_import
