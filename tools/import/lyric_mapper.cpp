#include "import/lyric_mapper.h"

#include <cctype>
#include <cmath>

#include "import/import_error.h"
#include "import/kana.h"
#include "voicebank/voicebank_table.h"

namespace koe_import {

namespace {

// A gap shorter than this (quarter notes) is no rest: the next note continues the phrase.
constexpr double kRestThreshold = 1e-6;

class Resolver {
public:
    explicit Resolver(const VoicebankNames* voicebank) : vb_(voicebank) {}

    bool known(const std::string& lyric) const { return vb_ && vb_->names.count(lyric); }

    // The table's spelling of `lyric`: as written, in lower case, or in another kana form.
    std::string resolve(const std::string& lyric) const {
        if (!vb_ || known(lyric)) return lyric;
        std::string lower = lyric;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (known(lower)) return lower;
        for (KanaForm form : {KanaForm::Hiragana, KanaForm::Katakana, KanaForm::Romaji}) {
            const std::string other = toForm(lyric, form);
            if (!other.empty() && known(other)) return other;
        }
        return lyric;
    }

    // The vowel a melisma on `syllable` sings: in the form the syllable is sung in first
    // (か sung as "ka" continues as "a"), then in its written form and the others; the
    // syllable itself when the voicebank has no such vowel.
    std::string vowelOf(const std::string& syllable) const {
        const std::string vowel = finalVowel(syllable);
        const std::string same = resolve(syllable);
        if (vowel.empty()) return same;
        if (!vb_) return toForm(vowel, kanaForm(syllable));
        for (KanaForm form : {kanaForm(same), kanaForm(syllable), KanaForm::Hiragana, KanaForm::Katakana,
                              KanaForm::Romaji}) {
            const std::string v = toForm(vowel, form);
            if (!v.empty() && known(v)) return v;
        }
        return same;
    }

private:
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
    std::string fallback = defaultLyric;
    if (fallback.empty()) fallback = voicebank && !voicebank->firstVowel.empty() ? voicebank->firstVowel : "a";
    fallback = resolver.resolve(fallback);

    LyricAssignment out;
    out.lyrics.reserve(notes.size());
    std::string syllable;  // the last syllable sung, which a melisma continues
    for (size_t i = 0; i < notes.size(); ++i) {
        const ScoreNote& n = notes[i];
        const bool legato = i > 0 && std::fabs(n.start - notes[i - 1].end) < kRestThreshold;
        std::string lyric;
        if (n.lyricKind == LyricKind::Syllable) {
            syllable = n.lyric;
            lyric = resolver.resolve(n.lyric);
            // A word of another language is sung by its pronunciation unless the table
            // holds it as written: English "me" is not め, nor "I" い.
            if (pronounced && i < pronounced->size() && !(*pronounced)[i].empty() && !resolver.known(n.lyric)) {
                syllable = lyric = (*pronounced)[i];
                ++out.pronounced;
            }
        } else if (!syllable.empty() && (n.lyricKind == LyricKind::Extend || legato)) {
            lyric = resolver.vowelOf(syllable);
        } else {
            syllable = fallback;
            lyric = fallback;
        }
        out.lyrics.push_back(std::move(lyric));
    }
    return out;
}

}  // namespace koe_import
