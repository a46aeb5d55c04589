#include "import/pronounced_lyrics.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "import/import_error.h"
#include "import/kana.h"
#include "import/lyric_language.h"
#include "import/phonemes.h"
#include "import/text_encoding.h"

namespace koe_import {

namespace {

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const long cp = nextCodePoint(text, &i);
        out += cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
    }
    return out;
}

std::string utf8Of(char32_t cp) {
    std::string out;
    appendCodePoint(out, static_cast<long>(cp));
    return out;
}

// The five Japanese vowels, and the palatal u (ゆ) that front rounded vowels sing.
enum Vowel { kA, kI, kU, kE, kO, kYu };

// The Japanese vowel nearest an IPA vowel letter; none for other characters.
std::optional<Vowel> vowelOfLetter(char32_t c, const std::string& language) {
    switch (c) {
        case U'a': case U'æ': case U'ɑ': case U'ɐ': case U'ʌ': case U'ɜ': case U'ɞ': case U'ɚ': case U'ɝ': case U'ɶ':
            return kA;
        case U'e': case U'ɛ': case U'ø': case U'œ': case U'ɘ':
            return kE;
        case U'ə':  // English sings its schwa as a (the → ざ), the others as e (Liebe → べ)
            return language == "en" || language.rfind("en-", 0) == 0 ? kA : kE;
        case U'i': case U'ɪ': case U'ɨ':
            return kI;
        case U'y': case U'ʏ': case U'ʉ':  // Latin reads y as i (Kyrie → き)
            return language == "la" ? kI : kYu;
        case U'o': case U'ɔ': case U'ɒ': case U'ɵ': case U'ɤ':
            return kO;
        case U'u': case U'ʊ': case U'ɯ':
            return kU;
        default:
            return std::nullopt;
    }
}

constexpr char32_t kNasal = U'\u0303';     // combining tilde: ɑ̃ ɛ̃ ɔ̃ œ̃
constexpr char32_t kSyllabic = U'\u0329';  // combining vertical line below: n̩ l̩

bool isVowelPhoneme(const std::string& phoneme, const std::string& language) {
    for (char32_t c : codePoints(phoneme)) {
        if (vowelOfLetter(c, language) || c == kSyllabic) return true;
    }
    return false;
}

// The vowel a nucleus sings: its first vowel letter's; the nasal ɛ̃ and œ̃ are a (vin →
// ばん); a syllabic consonant sings u.
Vowel vowelOfNucleus(const std::string& phoneme, const std::string& language) {
    const std::u32string cps = codePoints(phoneme);
    for (size_t i = 0; i < cps.size(); ++i) {
        if (auto v = vowelOfLetter(cps[i], language)) {
            const bool nasal = i + 1 < cps.size() && cps[i + 1] == kNasal;
            if (nasal && (cps[i] == U'ɛ' || cps[i] == U'œ')) return kA;
            return *v;
        }
    }
    return kU;
}

// A diphthong split before its second vowel letter ("aʊ" → "a", "ʊ"); false when the
// phoneme has a single vowel letter.
bool splitDiphthong(const std::string& phoneme, const std::string& language, std::string* first, std::string* second) {
    const std::u32string cps = codePoints(phoneme);
    bool seen = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (!vowelOfLetter(cps[i], language)) continue;
        if (seen) {
            first->clear();
            second->clear();
            for (size_t k = 0; k < cps.size(); ++k) (k < i ? *first : *second) += utf8Of(cps[k]);
            return true;
        }
        seen = true;
    }
    return false;
}

// Japanese syllable rows in hiragana, by vowel (a i u e o); empty where the row has no
// such syllable.
const std::map<std::string_view, std::array<std::string_view, 5>>& rows() {
    static const std::map<std::string_view, std::array<std::string_view, 5>> table = {
        {"", {"あ", "い", "う", "え", "お"}},      {"k", {"か", "き", "く", "け", "こ"}},
        {"g", {"が", "ぎ", "ぐ", "げ", "ご"}},     {"s", {"さ", "し", "す", "せ", "そ"}},
        {"z", {"ざ", "じ", "ず", "ぜ", "ぞ"}},     {"sh", {"しゃ", "し", "しゅ", "しぇ", "しょ"}},
        {"j", {"じゃ", "じ", "じゅ", "じぇ", "じょ"}}, {"t", {"た", "てぃ", "とぅ", "て", "と"}},
        {"d", {"だ", "でぃ", "どぅ", "で", "ど"}}, {"ch", {"ちゃ", "ち", "ちゅ", "ちぇ", "ちょ"}},
        {"ts", {"つぁ", "", "つ", "", ""}},        {"n", {"な", "に", "ぬ", "ね", "の"}},
        {"ny", {"にゃ", "に", "にゅ", "", "にょ"}}, {"h", {"は", "ひ", "ふ", "へ", "ほ"}},
        {"f", {"ふぁ", "ふぃ", "ふ", "ふぇ", "ふぉ"}}, {"b", {"ば", "び", "ぶ", "べ", "ぼ"}},
        {"p", {"ぱ", "ぴ", "ぷ", "ぺ", "ぽ"}},     {"m", {"ま", "み", "む", "め", "も"}},
        {"y", {"や", "", "ゆ", "", "よ"}},         {"r", {"ら", "り", "る", "れ", "ろ"}},
        {"ry", {"りゃ", "り", "りゅ", "", "りょ"}}, {"w", {"わ", "うぃ", "", "うぇ", "を"}},
    };
    return table;
}

// The palatal u of each row (きゅ, りゅ); empty where the row has none.
std::string_view palatalU(std::string_view row) {
    static const std::map<std::string_view, std::string_view> table = {
        {"", "ゆ"},   {"k", "きゅ"}, {"g", "ぎゅ"}, {"s", "しゅ"}, {"z", "じゅ"}, {"sh", "しゅ"}, {"j", "じゅ"},
        {"t", "ちゅ"}, {"d", "じゅ"}, {"ch", "ちゅ"}, {"n", "にゅ"}, {"ny", "にゅ"}, {"h", "ひゅ"}, {"f", "ひゅ"},
        {"b", "びゅ"}, {"p", "ぴゅ"}, {"m", "みゅ"}, {"y", "ゆ"},  {"r", "りゅ"}, {"ry", "りゅ"}, {"w", "ゆ"},
    };
    auto it = table.find(row);
    return it == table.end() ? std::string_view() : it->second;
}

// The Japanese rows an IPA consonant may sing on, nearest first. A consonant not listed
// is looked up by its first letter (kʰ as k); one without rows (ʔ) is not sung.
const std::vector<std::string_view>& rowsOfConsonant(const std::string& phoneme) {
    static const std::map<std::string, std::vector<std::string_view>, std::less<>> table = {
        {"p", {"p", "b", "h"}},  {"b", {"b", "p", "m"}},        {"t", {"t", "ch", "ts", "d"}},
        {"d", {"d", "j", "z", "t"}}, {"k", {"k", "g"}},          {"c", {"k", "g"}},
        {"ɡ", {"g", "k"}},       {"g", {"g", "k"}},             {"ɟ", {"g", "k"}},
        {"q", {"k", "g"}},       {"f", {"f", "h"}},             {"v", {"b", "w", "f"}},
        {"β", {"b", "w"}},       {"ʋ", {"w", "b"}},             {"θ", {"s", "t"}},
        {"ð", {"z", "d"}},       {"s", {"s", "z", "ts"}},       {"z", {"z", "s"}},
        {"ʃ", {"sh", "s"}},      {"ɕ", {"sh", "s"}},            {"ʒ", {"j", "sh", "z"}},
        {"ʑ", {"j", "z"}},       {"tʃ", {"ch", "t", "sh"}},     {"tɕ", {"ch", "t"}},
        {"dʒ", {"j", "ch", "d"}}, {"dʑ", {"j", "d"}},           {"ts", {"ts", "t", "s"}},
        {"dz", {"z", "ts", "d"}}, {"pf", {"f", "p"}},           {"x", {"h", "k"}},
        {"χ", {"h", "k"}},       {"ç", {"h", "sh"}},            {"h", {"h"}},
        {"ɦ", {"h"}},            {"m", {"m", "n", "b"}},        {"ɱ", {"m", "n"}},
        {"n", {"n", "m"}},       {"ŋ", {"g", "n"}},             {"ɲ", {"ny", "n"}},
        {"ʎ", {"ry", "r", "y"}}, {"l", {"r", "n"}},             {"ɫ", {"r", "n"}},
        {"ɭ", {"r", "n"}},       {"r", {"r"}},                  {"ɾ", {"r"}},
        {"ʁ", {"r"}},            {"ɹ", {"r"}},                  {"ʀ", {"r"}},
        {"ɻ", {"r"}},            {"j", {"y"}},                  {"w", {"w"}},
        {"ʍ", {"w", "h"}},       {"ɥ", {"y", "w"}},
    };
    static const std::vector<std::string_view> none;
    auto it = table.find(phoneme);
    if (it == table.end()) {
        const std::u32string cps = codePoints(phoneme);
        if (!cps.empty()) it = table.find(utf8Of(cps[0]));
    }
    return it == table.end() ? none : it->second;
}

// Liquids and glides: an onset cluster sings its obstruent or nasal instead (Frau → f).
bool isLiquidOrGlide(const std::string& phoneme) {
    static const std::set<std::string_view> set = {"l", "ɫ", "ɭ", "r", "ɾ", "ʁ", "ɹ", "ʀ", "ɻ",
                                                   "j", "w", "ʍ", "ɥ", "ʎ"};
    return set.count(phoneme) > 0;
}

// Stops, fricatives and affricates: the consonants a liquid or glide may follow in an
// onset (nasals, liquids and glides are none).
bool isObstruent(const std::string& phoneme) {
    if (isLiquidOrGlide(phoneme)) return false;
    const std::u32string cps = codePoints(phoneme);
    return !cps.empty() && cps[0] != U'm' && cps[0] != U'n' && cps[0] != U'ŋ' && cps[0] != U'ɲ' && cps[0] != U'ɱ';
}

// A written syllable without what is not pronounced: punctuation, quotes, digits and
// invisible marks; blanks between two words on one note (an elision) become one space.
// The typographic apostrophe is read as "'".
std::string pronounceable(const std::string& syllable) {
    std::string out;
    for (char32_t c : codePoints(syllable)) {
        if (c == U'\u2019' || c == U'\'') {
            out += '\'';
        } else if (c == ' ' || c == '\t' || c == '_' || c == U'\u203F') {  // _ and ‿ join elided words
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (c < 0x80) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += static_cast<char>(c);
        } else if (!(c == 0xA0 || c == 0xAD || c == 0xAB || c == 0xBB || c == 0xA1 || c == 0xBF || c == 0xB7 ||
                     (c >= 0x2000 && c <= 0x206F) || c == 0xFEFF || c == 0xFFFD || (c >= 0x3000 && c <= 0x303F))) {
            out += utf8Of(c);
        }
    }
    while (!out.empty() && (out.back() == '\'' || out.back() == ' ')) out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

// True when a written syllable starts with two consonant letters or more (br, Fr, Schl,
// St): only then may its onset be an obstruent before a liquid. Love-liest and Näg-lein
// start their second syllable with l alone, so the v and g before it are codas.
bool startsWithConsonantCluster(const std::string& syllable) {
    static const std::u32string vowels = U"aeiouyäöüàáâãèéêëìíîïòóôõùúûœæåøAEIOUYÄÖÜÀÁÂÈÉÊÌÍÎÒÓÔÙÚÛŒÆ";
    size_t consonants = 0;
    for (char32_t c : codePoints(pronounceable(syllable))) {
        if (vowels.find(c) != std::u32string::npos || c == ' ' || c == '\'') break;
        ++consonants;
    }
    return consonants >= 2;
}

class Singer {
public:
    Singer(const std::string& language, const VoicebankNames& voicebank) : language_(language), vb_(voicebank) {
        // The table's own form first (romaji, hiragana or katakana), then the others.
        std::array<size_t, 3> count{};
        for (const std::string& name : vb_.names) {
            const KanaForm f = kanaForm(name);
            if (f != KanaForm::Other) ++count[static_cast<size_t>(f)];
        }
        forms_ = {KanaForm::Romaji, KanaForm::Hiragana, KanaForm::Katakana};
        std::stable_sort(forms_.begin(), forms_.end(),
                         [&](KanaForm a, KanaForm b) { return count[static_cast<size_t>(a)] > count[static_cast<size_t>(b)]; });
    }

    std::vector<std::string> sing(const std::vector<std::string>& syllables) {
        std::vector<std::string> out(syllables.size());
        std::vector<size_t> sung;  // syllables with something to pronounce
        std::string word;
        for (size_t i = 0; i < syllables.size(); ++i) {
            const std::string p = pronounceable(syllables[i]);
            if (p.empty() || p == "'") continue;
            sung.push_back(i);
            word += p;
        }
        if (sung.empty()) return out;
        std::vector<std::string> phonemes = phonemiseWord(word, language_);
        std::vector<size_t> nuclei = nucleiOf(phonemes);
        for (size_t k = 0; k < phonemes.size() && nuclei.size() < sung.size(); ++k) {
            std::string first, second;
            if (isVowelPhoneme(phonemes[k], language_) && splitDiphthong(phonemes[k], language_, &first, &second)) {
                phonemes[k] = first;
                phonemes.insert(phonemes.begin() + static_cast<std::ptrdiff_t>(k) + 1, second);
                nuclei = nucleiOf(phonemes);
            }
        }
        if (nuclei.empty() && sung.size() == 1 && !phonemes.empty()) {
            // A syllable of consonants alone (French sem-blent, whose -ent is mute) sings
            // them on a schwa, as sung French does.
            phonemes.push_back("ə");
            nuclei.push_back(phonemes.size() - 1);
        }
        for (size_t j = 0; j < sung.size() && j < nuclei.size(); ++j) {
            const size_t from = j == 0 ? 0 : nuclei[j - 1] + 1;
            std::vector<std::string> cluster(phonemes.begin() + static_cast<std::ptrdiff_t>(from),
                                             phonemes.begin() + static_cast<std::ptrdiff_t>(nuclei[j]));
            out[sung[j]] = syllableFor(cluster, phonemes[nuclei[j]], startsWithConsonantCluster(syllables[sung[j]]));
        }
        // A word pronounced with fewer vowels than it is sung with (French bel-le, whose
        // final e is mute when spoken): the syllables past its vowels, each on its own.
        for (size_t j = nuclei.size(); j < sung.size() && sung.size() > 1; ++j) {
            out[sung[j]] = sing({syllables[sung[j]]}).front();
        }
        return out;
    }

private:
    std::vector<size_t> nucleiOf(const std::vector<std::string>& phonemes) const {
        std::vector<size_t> nuclei;
        for (size_t k = 0; k < phonemes.size(); ++k) {
            if (isVowelPhoneme(phonemes[k], language_)) nuclei.push_back(k);
        }
        return nuclei;
    }

    // The table's name of a hiragana syllable, in the first form the table holds; empty
    // when it holds none.
    std::string inTable(std::string_view hiragana) const {
        if (hiragana.empty()) return {};
        for (KanaForm form : forms_) {
            const std::string name = toForm(hiragana, form);
            if (!name.empty() && vb_.names.count(name)) return name;
        }
        return {};
    }

    // The kana a row sings `vowel` with, nearest first.
    std::vector<std::string_view> kanaOf(std::string_view row, Vowel vowel) const {
        const auto& r = rows().at(row);
        if (vowel == kYu) return {palatalU(row), r[kU]};
        return {r[vowel]};
    }

    // The table's syllable for a nucleus and the consonants before it; `clusterOnset`: the
    // written syllable starts with a consonant cluster.
    std::string syllableFor(std::vector<std::string> cluster, const std::string& nucleus, bool clusterOnset) const {
        const Vowel vowel = vowelOfNucleus(nucleus, language_);
        // A syllabic consonant (n̩) is its own onset, sung with u.
        if (!isVowelPhoneme(nucleus, language_) || codePoints(nucleus).find(kSyllabic) != std::u32string::npos) {
            const std::u32string cps = codePoints(nucleus);
            if (!cps.empty()) cluster.push_back(utf8Of(cps[0]));
        }
        // The consonant nearest the vowel, or the obstruent before it when it is a liquid
        // or glide and the written syllable starts with a cluster (fr, bl, tr start
        // syllables; the rn l of Stern-lein is a coda and an onset).
        std::erase_if(cluster, [](const std::string& c) { return rowsOfConsonant(c).empty(); });
        std::string onset = cluster.empty() ? std::string() : cluster.back();
        if (clusterOnset && cluster.size() >= 2 && isLiquidOrGlide(onset) &&
            isObstruent(cluster[cluster.size() - 2])) {
            onset = cluster[cluster.size() - 2];
        }
        if (!onset.empty()) {
            for (std::string_view row : rowsOfConsonant(onset)) {
                for (std::string_view kana : kanaOf(row, vowel)) {
                    if (std::string name = inTable(kana); !name.empty()) return name;
                }
            }
        }
        for (std::string_view kana : kanaOf("", vowel)) {
            if (std::string name = inTable(kana); !name.empty()) return name;
        }
        return {};
    }

    std::string language_;
    const VoicebankNames& vb_;
    std::array<KanaForm, 3> forms_;
};

const char* languageName(const std::string& code) {
    static const std::map<std::string_view, const char*> names = {
        {"de", "German"}, {"en", "English"}, {"fr", "French"}, {"it", "Italian"}, {"la", "Latin"},
    };
    auto it = names.find(code.substr(0, code.find('-')));
    return it == names.end() ? nullptr : it->second;
}

}  // namespace

std::vector<std::string> singWord(const std::vector<std::string>& syllables, const std::string& language,
                                  const VoicebankNames& voicebank) {
    Singer singer(language, voicebank);
    return singer.sing(syllables);
}

std::vector<std::string> pronouncedSyllables(const std::vector<ScoreNote>& notes, const std::string& language,
                                             const VoicebankNames& voicebank) {
    Singer singer(language, voicebank);
    std::map<std::vector<std::string>, std::vector<std::string>> sungWords;  // each word once
    std::vector<std::string> out(notes.size());
    std::vector<size_t> word;  // note indices of the word being read
    std::vector<std::string> syllables;
    auto finish = [&]() {
        if (word.empty()) return;
        auto it = sungWords.find(syllables);
        if (it == sungWords.end()) it = sungWords.emplace(syllables, singer.sing(syllables)).first;
        for (size_t k = 0; k < word.size(); ++k) out[word[k]] = it->second[k];
        word.clear();
        syllables.clear();
    };
    bool continues = false;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].lyricKind != LyricKind::Syllable) continue;
        if (!continues) finish();
        word.push_back(i);
        syllables.push_back(notes[i].lyric);
        continues = notes[i].wordContinues;
    }
    finish();
    return out;
}


Pronunciation pronounceScore(const Score& score, const VoicebankNames& voicebank, const std::string& option) {
    Pronunciation out;
    // Unfolded passes may sing verses of different languages (a bilingual edition: the
    // Italian words in verse 1, a German translation in verse 2): each verse's words are
    // guessed on their own.
    std::map<int, std::vector<size_t>> verses;  // verse -> its syllables' notes
    for (size_t i = 0; i < score.notes.size(); ++i) {
        if (score.notes[i].lyricKind == LyricKind::Syllable) verses[score.notes[i].verse].push_back(i);
    }
    if (option == "auto" && score.lyricLanguage.empty() && verses.size() > 1) {
        out.syllables.assign(score.notes.size(), std::string());
        for (const auto& [verse, indices] : verses) {
            Score one;
            for (size_t i : indices) one.notes.push_back(score.notes[i]);
            Pronunciation p = pronounceScore(one, voicebank, option);
            for (size_t k = 0; k < indices.size() && k < p.syllables.size(); ++k) out.syllables[indices[k]] = p.syllables[k];
            out.warnings.insert(out.warnings.end(), p.warnings.begin(), p.warnings.end());
            if (!p.language.empty() && out.language.find(p.language) == std::string::npos) {
                out.language += (out.language.empty() ? "" : " and ") + p.language;
                out.source = p.source;
            }
        }
        return out;
    }
    LyricLanguage language = chooseLyricLanguage(score, option);
    if (language.code.empty() || language.code == "ja") return out;
    std::string reason;
    if (!phonemiserHasLanguage(language.code, &reason)) {
        const std::string primary = language.code.substr(0, language.code.find('-'));
        if (primary != language.code && phonemiserHasLanguage(primary, &reason)) {
            language.code = primary;
        } else if (language.source == "given") {
            throw ImportError(reason);
        } else if (language.source == "xml:lang") {
            Score unmarked;
            unmarked.notes = score.notes;
            Pronunciation guessed = pronounceScore(unmarked, voicebank, option);
            guessed.warnings.insert(guessed.warnings.begin(), "the lyrics' xml:lang \"" + language.code +
                                                                  "\" is no language espeak-ng knows; the language "
                                                                  "is guessed from the words");
            return guessed;
        } else {
            out.warnings.push_back(reason + "; lyrics the voicebank lacks are sung as written");
            return out;
        }
    }
    out.syllables = pronouncedSyllables(score.notes, language.code, voicebank);
    const char* name = languageName(language.code);
    out.language = name ? std::string(name) : "\"" + language.code + "\"";
    out.source = language.source;
    return out;
}

}  // namespace koe_import
