#include "import/kana.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <utility>
#include <vector>

#include "import/text_encoding.h"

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

using NameMap = std::unordered_map<std::string_view, std::string_view>;

// Hiragana (one kana or a digraph) -> Hepburn spelling.
const NameMap& romajiOfKana() {
    static const NameMap map = [] {
        NameMap m;
        for (const auto& [kana, romaji] : kanaTable()) m.emplace(kana, romaji);
        return m;
    }();
    return map;
}

// Romaji spelling -> hiragana: of equal spellings the table's first (so the small kana
// listed after the full ones are never produced), and the alternatives over the table
// ("tu" and "ti" are つ and ち more often than とぅ and てぃ).
const NameMap& kanaOfRomaji() {
    static const NameMap map = [] {
        NameMap m;
        for (const auto& [kana, romaji] : kanaTable()) m.emplace(romaji, kana);
        for (const auto& [romaji, kana] : romajiAlternatives()) m[romaji] = kana;
        return m;
    }();
    return map;
}

constexpr size_t kKanaBytes = 3;       // every kana is three bytes of UTF-8
constexpr size_t kLongestRomaji = 3;   // "kya", "tsu", "sya"...

constexpr std::string_view kProlonged = "ー";

constexpr long kHiraganaFirst = 0x3041, kHiraganaLast = 0x3096;
constexpr long kKatakanaShift = 0x60;  // ァ (U+30A1) - ぁ (U+3041)
constexpr long kProlongedMark = 0x30FC;

// Shifts every character of one script into the other; empty when a character is of
// neither. `toKatakana` picks the direction.
std::string shiftScript(std::string_view s, bool toKatakana) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const long cp = nextCodePoint(s, &i);
        if (cp == kProlongedMark) {
            appendCodePoint(out, cp);
        } else if (cp >= kHiraganaFirst && cp <= kHiraganaLast) {
            appendCodePoint(out, toKatakana ? cp + kKatakanaShift : cp);
        } else if (cp >= kHiraganaFirst + kKatakanaShift && cp <= kHiraganaLast + kKatakanaShift) {
            appendCodePoint(out, toKatakana ? cp : cp - kKatakanaShift);
        } else {
            return {};
        }
    }
    return out;
}

// Small kana that join the kana before them into one mora (きゃ, ふぁ).
bool isSmallKana(long cp) {
    switch (cp) {
        case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049:  // ぁぃぅぇぉ
        case 0x3083: case 0x3085: case 0x3087: case 0x308E:               // ゃゅょゎ
        case 0x3095: case 0x3096:                                         // ゕゖ
            return true;
        default:
            return false;
    }
}

bool isVowel(char c) { return c == 'a' || c == 'i' || c == 'u' || c == 'e' || c == 'o'; }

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
            if (out.empty() || !isVowel(out.back())) return {};
            out += out.back();
            i += kProlonged.size();
            continue;
        }
        // A digraph before the single kana it starts with.
        const NameMap::value_type* found = nullptr;
        for (size_t len : {2 * kKanaBytes, kKanaBytes}) {
            if (found || i + len > s.size()) continue;
            if (auto it = romajiOfKana().find(s.substr(i, len)); it != romajiOfKana().end()) found = &*it;
        }
        if (!found) return {};
        const std::string_view romaji = found->second;
        if (doubleNext) out += romaji[0] == 'c' ? 't' : romaji[0];
        doubleNext = false;
        out += romaji;
        i += found->first.size();
    }
    if (doubleNext) return {};
    return out;
}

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
            ++i;
            continue;
        }
        // "n'" is ん before a vowel or "y" (kan'i is かんい, kani かに).
        if (s[i] == 'n' && i + 1 < s.size() && s[i + 1] == '\'') {
            out += "ん";
            i += 2;
            continue;
        }
        // "nn" not starting a syllable is one ん (konnichiwa keeps its second n for に).
        if (s[i] == 'n' && i + 1 < s.size() && s[i + 1] == 'n' &&
            (i + 2 == s.size() || !(isVowel(s[i + 2]) || s[i + 2] == 'y'))) {
            out += "ん";
            i += 2;
            continue;
        }
        // The longest spelling that starts here.
        std::string_view best;
        size_t bestLen = 0;
        for (size_t len = std::min(kLongestRomaji, s.size() - i); len > 0 && bestLen == 0; --len) {
            if (auto it = kanaOfRomaji().find(std::string_view(s).substr(i, len)); it != kanaOfRomaji().end()) {
                best = it->second;
                bestLen = len;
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

std::string foldWidth(std::string_view text) {
    // Half-width katakana U+FF66 .. U+FF9D in code order, as full-width katakana.
    constexpr std::u32string_view kHalfKatakana =
        U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
    constexpr long kHalfFirst = 0xFF66, kHalfLast = 0xFF9D;
    static_assert(kHalfKatakana.size() == kHalfLast - kHalfFirst + 1);
    constexpr long kVoicedMark = 0xFF9E, kSemiVoicedMark = 0xFF9F;  // ﾞ ﾟ
    // Katakana a voiced mark adds 1 to (カ..ト, ハ..ホ); ウ becomes ヴ.
    auto takesVoiced = [](long cp) {
        return (cp >= 0x30AB && cp <= 0x30C2 && cp % 2 == 1) || (cp >= 0x30C4 && cp <= 0x30C8 && cp % 2 == 0) ||
               (cp >= 0x30CF && cp <= 0x30DD && (cp - 0x30CF) % 3 == 0);
    };
    std::string out;
    out.reserve(text.size());
    long last = -1;        // the previous code point written, for the voiced marks
    size_t lastAt = 0;     // where it starts in `out`
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        long cp = nextCodePoint(text, &i);
        if (cp < 0) {
            out.append(text.substr(from, i - from));  // kept as it was
            last = -1;
            continue;
        }
        if (cp == kVoicedMark || cp == kSemiVoicedMark) {
            long composed = -1;
            if (cp == kVoicedMark && takesVoiced(last)) composed = last + 1;
            if (cp == kVoicedMark && last == 0x30A6) composed = 0x30F4;  // ヴ
            if (cp == kSemiVoicedMark && last >= 0x30CF && last <= 0x30DD && (last - 0x30CF) % 3 == 0) composed = last + 2;
            if (composed >= 0) {
                out.resize(lastAt);
                appendCodePoint(out, composed);
            }
            last = -1;  // a mark that composes nothing is dropped
            continue;
        }
        if (cp >= kHalfFirst && cp <= kHalfLast) cp = static_cast<long>(kHalfKatakana[static_cast<size_t>(cp - kHalfFirst)]);
        else if (cp == 0xFF61) cp = 0x3002;  // ｡ 。
        else if (cp == 0xFF62) cp = 0x300C;  // ｢ 「
        else if (cp == 0xFF63) cp = 0x300D;  // ｣ 」
        else if (cp == 0xFF64) cp = 0x3001;  // ､ 、
        else if (cp == 0xFF65) cp = 0x30FB;  // ･ ・
        else if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width ASCII
        else if (cp == 0x3000) cp = ' ';                       // ideographic space
        lastAt = out.size();
        last = cp;
        appendCodePoint(out, cp);
    }
    return out;
}

std::vector<std::string> morae(std::string_view text) {
    const std::string hira = kanaForm(text) == KanaForm::Romaji ? romajiToHiragana(text) : shiftScript(text, false);
    std::vector<std::string> out;
    for (size_t i = 0; i < hira.size();) {
        const size_t from = i;
        const long cp = nextCodePoint(hira, &i);
        const bool joins = isSmallKana(cp) && !out.empty() && out.back() != kProlonged &&
                           out.back() != "っ" && out.back() != "ん" && out.back().size() == kKanaBytes;
        if (joins) {
            out.back() += hira.substr(from, i - from);
        } else {
            out.emplace_back(hira.substr(from, i - from));
        }
    }
    return out;
}

KanaForm kanaForm(std::string_view text) {
    if (text.empty()) return KanaForm::Other;
    bool ascii = true;
    for (char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '\'') ascii = false;
    }
    if (ascii) return romajiToHiragana(text).empty() ? KanaForm::Other : KanaForm::Romaji;
    const std::string hira = shiftScript(text, false);
    if (hira.empty() || hiraganaToRomaji(hira).empty()) return KanaForm::Other;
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
