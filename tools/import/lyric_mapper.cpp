#include "import/lyric_mapper.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "import/import_error.h"
#include "import/kana.h"
#include "import/lyric_cleanup.h"
#include "voicebank/voicebank_table.h"

namespace koe_import {

namespace {

// A gap shorter than this (quarter notes) is no rest: the next note continues the phrase.
constexpr double kRestThreshold = 1e-6;
// More morae than this on one note is no syllable but text (a verse pasted into one lyric);
// real lyrics put one to three on a note.
constexpr size_t kMaxMorae = 8;
// A closing ん: the PJS corpus singer (songs 001-050, 117 cases of ん after a vowel) holds it
// 124 ms at the median, 42 % of the vowel and ん together; a fraction keeps short notes'
// vowels audible.
constexpr double kNasalShare = 0.4;
constexpr double kNasalSeconds = 0.125;
// A closing っ: the same singer's silence before the stop after it (closure and stop
// together) is 102 ms at the median, 37 % of the vowel and closure; the next note's own
// consonant adds its closure, so the rest is kept to a quarter of the note.
constexpr double kClosureShare = 0.25;
constexpr double kClosureSeconds = 0.100;

const std::string kProlonged = "ー";
const std::string kSmallTsu = "っ";

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool onlyProlonged(const std::string& text) {
    if (text.empty() || text.size() % kProlonged.size() != 0) return false;
    for (size_t i = 0; i < text.size(); i += kProlonged.size()) {
        if (text.compare(i, kProlonged.size(), kProlonged) != 0) return false;
    }
    return true;
}

// The kana form `text` is written in, judged by its first character (kanaForm calls
// おっ Other, as it has no spelling in another form).
KanaForm scriptOf(const std::string& text) {
    const KanaForm whole = kanaForm(text);
    if (whole != KanaForm::Other || text.empty()) return whole;
    size_t i = 0;
    const long first = nextCodePoint(text, &i);
    if (first >= 0x3041 && first <= 0x3096) return KanaForm::Hiragana;
    if (first >= 0x30A1 && first <= 0x30FA) return KanaForm::Katakana;
    return KanaForm::Other;
}

// What one syllable is sung as.
struct Sung {
    std::vector<LyricPiece> pieces;  // at least one
    std::string melisma;             // what a melisma note after it sings
    bool pronounced = false;         // sung by its pronunciation (step 5)
};

class Resolver {
public:
    explicit Resolver(const VoicebankNames* voicebank) : vb_(voicebank) {}

    bool known(const std::string& lyric) const { return vb_ && vb_->names.count(lyric); }

    // `written` (a syllable as the score has it, cleaned to `cleaned`) looked up as the
    // header lists; `pronounced` is step 5's name, or empty. `cleaned` is not empty.
    Sung sing(const std::string& written, const std::string& cleaned, const std::string& pronounced = {}) const {
        Sung out;
        if (known(written)) {  // 1. as written
            out.pieces = {{written}};
        } else if (known(cleaned)) {  // 2. cleaned
            out.pieces = {{cleaned}};
        } else if (!pronounced.empty()) {  // 5. a word of another language
            out.pieces = {{pronounced}};
            out.pronounced = true;
            out.melisma = melismaOf(pronounced, out.pieces);
            return out;
        } else if (std::string name = formOf(cleaned, true); !name.empty()) {  // 2. and 3.
            out.pieces = {{name}};
        } else if (std::vector<LyricPiece> pieces = split(cleaned); !pieces.empty()) {  // 4.
            out.pieces = std::move(pieces);
        } else {  // 6.
            out.pieces = {{cleaned}};
        }
        out.melisma = melismaOf(cleaned, out.pieces);
        return out;
    }

private:
    // The table's name for `text` (kana or romaji, or any name when `asWritten`): as it is
    // and in lower case (when `asWritten`), then in the kana forms; empty when it has none.
    // Without a table, `text` itself.
    std::string formOf(const std::string& text, bool asWritten, KanaForm prefer = KanaForm::Other) const {
        if (!vb_) return text;
        if (asWritten) {
            if (known(text)) return text;
            if (std::string lower = lowerCase(text); known(lower)) return lower;
        }
        for (KanaForm form : {prefer, KanaForm::Hiragana, KanaForm::Katakana, KanaForm::Romaji}) {
            if (form == KanaForm::Other) continue;
            std::string other = toForm(text, form);
            if (!other.empty() && known(other)) return other;
        }
        return {};
    }

    // Step 4: the morae of `text` as table names; empty when it is one mora, not kana, or
    // a mora is missing.
    std::vector<LyricPiece> split(const std::string& text) const {
        if (!vb_) return {};
        const std::vector<std::string> parts = morae(text);
        if (parts.size() < 2 || parts.size() > kMaxMorae) return {};
        const KanaForm prefer = scriptOf(text);
        std::vector<LyricPiece> out;
        for (const std::string& mora : parts) {
            const bool sounding = !out.empty() && out.back().kind != PieceKind::Closure;
            if (mora == kProlonged) {
                if (!sounding) return {};  // a held vowel needs a vowel
            } else if (mora == kSmallTsu) {
                if (sounding) out.push_back({"", PieceKind::Closure});  // a leading っ closes nothing
            } else if (std::string name = formOf(mora, false, prefer); !name.empty()) {
                const bool closing = mora == "ん" && !out.empty();
                out.push_back({std::move(name), closing ? PieceKind::Nasal : PieceKind::Mora});
            } else if (!(mora == "ん" && sounding)) {
                return {};  // a mora the table lacks; a ん it lacks holds the vowel before it
            }
        }
        if (out.empty() || out.front().kind != PieceKind::Mora) return {};
        return out;
    }

    // The vowel a melisma on `syllable` sings (its final っ aside): in the form the
    // syllable is sung in first (か sung as "ka" continues as "a"), then in its written form
    // and the others; the syllable's last sung piece when the table has no such vowel.
    std::string melismaOf(const std::string& syllable, const std::vector<LyricPiece>& pieces) const {
        std::string last;
        for (const LyricPiece& p : pieces) {
            if (!p.lyric.empty()) last = p.lyric;
        }
        std::string open = syllable;
        while (open.size() >= kSmallTsu.size() && open.compare(open.size() - kSmallTsu.size(), kSmallTsu.size(), kSmallTsu) == 0) {
            open.resize(open.size() - kSmallTsu.size());
        }
        const std::string vowel = finalVowel(open);
        if (vowel.empty()) return last;
        if (!vb_) return toForm(vowel, kanaForm(open));
        for (KanaForm form : {kanaForm(last), kanaForm(open), KanaForm::Hiragana, KanaForm::Katakana, KanaForm::Romaji}) {
            const std::string v = toForm(vowel, form);
            if (!v.empty() && known(v)) return v;
        }
        return last;
    }

    const VoicebankNames* vb_;
};

bool isVowelName(const std::string& name) {
    static const std::set<std::string> vowels = {"a", "i", "u", "e", "o", "あ", "い", "う",
                                                 "え", "お", "ア", "イ", "ウ", "エ", "オ"};
    return vowels.count(name) > 0;
}

}  // namespace

VoicebankNames readVoicebankNames(const std::string& path) {
    VoicebankTable table;
    if (!table.load(path)) throw ImportError("cannot read the voicebank table " + path);
    VoicebankNames out;
    bool utf8 = true;
    bool any = false;
    for (const OtoEntry& e : table.entries()) {
        if (e.name.empty()) continue;
        any = true;
        utf8 = utf8 && isValidUtf8(e.name);
    }
    out.encoding = any && utf8 ? TextEncoding::Utf8 : TextEncoding::Cp932;
    for (const OtoEntry& e : table.entries()) {
        std::string name;
        if (e.name.empty() || !convertText(e.name, out.encoding, TextEncoding::Utf8, &name)) continue;
        if (out.firstVowel.empty() && isVowelName(name)) out.firstVowel = name;
        out.names.insert(name);
    }
    return out;
}

LyricAssignment assignLyrics(const std::vector<ScoreNote>& notes, const VoicebankNames* voicebank,
                             const std::string& defaultLyric, const std::vector<std::string>* pronounced) {
    const Resolver resolver(voicebank);
    std::string fallbackText = defaultLyric;
    if (fallbackText.empty()) {
        fallbackText = voicebank && !voicebank->firstVowel.empty() ? voicebank->firstVowel : "a";
    }
    const std::string fallbackClean = cleanLyric(fallbackText);
    const Sung fallback = resolver.sing(fallbackText, fallbackClean.empty() ? fallbackText : fallbackClean);

    LyricAssignment out;
    out.lyrics.reserve(notes.size());
    out.splits.reserve(notes.size());
    Sung last;  // the last syllable sung, which a melisma continues
    bool haveLast = false;
    for (size_t i = 0; i < notes.size(); ++i) {
        const ScoreNote& n = notes[i];
        const bool legato = i > 0 && std::fabs(n.start - notes[i - 1].end) < kRestThreshold;
        LyricKind kind = n.lyricKind;
        std::string cleaned;
        if (kind == LyricKind::Syllable) {
            cleaned = cleanLyric(n.lyric);
            if (cleaned.empty()) kind = LyricKind::None;
            if (onlyProlonged(cleaned)) kind = LyricKind::Extend;
        }
        std::vector<LyricPiece> pieces;
        if (kind == LyricKind::Syllable) {
            const bool other = voicebank && pronounced && i < pronounced->size();
            last = resolver.sing(n.lyric, cleaned, other ? (*pronounced)[i] : std::string());
            haveLast = true;
            pieces = last.pieces;
            out.pronounced += last.pronounced;
        } else if (haveLast && (kind == LyricKind::Extend || legato)) {
            pieces = {{last.melisma}};
        } else {
            last = fallback;
            haveLast = true;
            pieces = fallback.pieces;
        }
        if (voicebank) {
            for (const LyricPiece& p : pieces) {
                if (!p.lyric.empty() && !voicebank->names.count(p.lyric)) {
                    ++out.missing[p.lyric];
                    break;
                }
            }
        }
        out.lyrics.push_back(pieces.front().lyric);
        if (pieces.size() == 1) pieces.clear();
        out.splits.push_back(std::move(pieces));
    }
    return out;
}

std::vector<int64_t> pieceLengths(const std::vector<LyricPiece>& pieces, int64_t length, double clocksPerSecond) {
    std::vector<int64_t> out(pieces.size(), 0);
    if (pieces.empty()) return out;
    int64_t tails = 0;
    size_t morae = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const double share = pieces[k].kind == PieceKind::Nasal ? kNasalShare : kClosureShare;
        const double seconds = pieces[k].kind == PieceKind::Nasal ? kNasalSeconds : kClosureSeconds;
        if (pieces[k].kind == PieceKind::Mora) {
            ++morae;
        } else {
            out[k] = std::llround(std::min(share * static_cast<double>(length), seconds * clocksPerSecond));
            tails += out[k];
        }
    }
    const int64_t each = morae ? (length - tails) / static_cast<int64_t>(morae) : 0;
    bool fits = morae > 0 && each >= 1;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].kind == PieceKind::Mora) out[k] = each;
        fits = fits && out[k] >= 1;
    }
    if (!fits) {
        std::fill(out.begin(), out.end(), 0);
        out.front() = length;
        return out;
    }
    for (size_t k = pieces.size(); k-- > 0;) {
        if (pieces[k].kind == PieceKind::Mora) {
            out[k] += length - tails - each * static_cast<int64_t>(morae);
            break;
        }
    }
    return out;
}

}  // namespace koe_import
