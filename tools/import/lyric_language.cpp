/*
 * Finds the language of a score's lyrics, from the user's option, the score's own mark or a guess,
 * in that order. For a guess, the notes' syllables are first joined into words, because the clues
 * are whole words. Text mostly in Japanese script is settled at once; otherwise each word adds
 * points to the languages whose clues it matches, and the highest total wins. The clue table's row
 * order also decides ties.
 */
#include "import/lyric_language.h"

#include <array>
#include <set>
#include <string_view>

namespace koe_import {

namespace {

// Words are compared after plainWord, so entries must be in lower case and carry no punctuation at
// their ends. Letters outside ASCII are not lowered, which is why some capitals are listed.
struct LanguageClues {
    const char* code;
    // Short words frequent in sung texts of the language and rare in the others.
    std::set<std::string_view> words;
    // Letters (UTF-8) that mark the language; each word holding one counts once.
    std::vector<std::string_view> letters;
};

// Built on the first call and shared afterwards; the views refer to string literals, which last as
// long as the program. A new row needs the array size here and the score array in guessLanguage
// changed together.
const std::array<LanguageClues, 6>& clues() {
    static const std::array<LanguageClues, 6> table = {{
        {"de",
         {"der", "die", "das", "und", "ist", "nicht", "ich", "du", "er", "es", "wir", "ihr", "mein", "meine", "dein",
          "sein", "ein", "eine", "den", "dem", "des", "zu", "mit", "von", "auf", "im", "wie", "nur", "noch", "auch",
          "mir", "dir", "mich", "dich", "wenn", "ach", "so", "wo", "bist", "hat", "sich", "aus", "nach", "doch"},
         {"ä", "ö", "ü", "ß", "Ä", "Ö", "Ü"}},
        {"en",
         {"the", "and", "of", "to", "my", "thy", "thou", "thee", "is", "you", "your", "with", "his", "her", "that",
          "this", "for", "on", "all", "be", "are", "was", "when", "love", "heart", "o'er", "shall", "not", "from",
          "what", "where", "who", "she", "he", "they", "we", "our", "at", "by", "it"},
         {}},
        {"fr",
         {"le", "les", "et", "des", "du", "un", "une", "je", "elle", "mon", "mes", "ton", "tes", "est",
          "qui", "que", "dans", "pour", "pas", "sur", "au", "aux", "ses", "son", "vous", "nous", "plus",
          "comme", "mais", "ou", "coeur", "l'amour", "c'est"},
         {"ç", "é", "è", "ê", "â", "î", "ô", "û", "œ", "ë", "ï", "É"}},
        {"it",
         {"il", "lo", "gli", "di", "che", "non", "per", "una", "del", "della", "con", "sei", "sono", "cor", "amor",
          "io", "tu", "ma", "al", "nel", "mio", "mia", "core", "quando", "ancor", "perché", "più"},
         {"ì", "ò", "ù"}},
        {"la",
         {"et", "est", "cum", "qui", "nobis", "deus", "dei", "deo", "domine", "dominus", "domini", "sanctus",
          "gloria", "excelsis", "tuam", "mundi", "peccata", "patris", "filius", "spiritus", "amen", "ad", "ex",
          "sed", "quod", "nos", "sunt", "miserere", "pax", "hominibus", "laudamus", "te", "in", "ave", "maria"},
         {}},
        {"ja",
         {"wa", "ga", "no", "ni", "wo", "mo", "ka", "ne", "yo", "kara", "made", "kimi", "boku", "watashi",
          "anata", "kokoro", "sora", "yume", "hana", "desu"},
         {}},
    }};
    return table;
}

// True when `word` holds a kana or kanji character (U+3040..U+9FFF) or half-width kana.
bool holdsJapanese(const std::string& word) {
    // Looks at bytes, not code points. In valid UTF-8 the lead bytes tested here cannot occur
    // inside a character, so a match is always at a character's start.
    for (size_t i = 0; i + 1 < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        // E3 80 is left out, so a word holding only 、 or 「 does not count as Japanese.
        if (c == 0xE3 && static_cast<unsigned char>(word[i + 1]) >= 0x81) return true;      // U+3040..U+3FFF
        if (c >= 0xE4 && c <= 0xE9) return true;                                            // U+4000..U+9FFF
        if (c == 0xEF && (static_cast<unsigned char>(word[i + 1]) == 0xBD ||
                          static_cast<unsigned char>(word[i + 1]) == 0xBE)) return true;    // U+FF40..U+FFBF
    }
    return false;
}

// `word` in lower case (ASCII letters only) with the punctuation at its ends removed.
std::string plainWord(const std::string& word) {
    std::string out;
    for (char c : word) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    // The apostrophe is not an edge character, so "l'amour" and "o'er" stay whole and can match
    // the table.
    auto isEdge = [](char c) { return std::string_view(",.;:!?\"()[]-_*").find(c) != std::string_view::npos; };
    while (!out.empty() && isEdge(out.back())) out.pop_back();
    size_t b = 0;
    while (b < out.size() && isEdge(out[b])) ++b;
    return out.substr(b);
}

// The French elisions j' and qu' before a word (l', d', n', s' are Italian as well).
bool elidedFrench(const std::string& word) {
    for (std::string_view p : {"j'", "qu'", "j’", "qu’"}) {
        // The word must be longer than the prefix: "j'ai" counts, a bare "j'" does not.
        if (word.size() > p.size() && word.compare(0, p.size(), p) == 0) return true;
    }
    return false;
}

}  // namespace

std::string guessLanguage(const std::vector<std::string>& words) {
    size_t japanese = 0;
    for (const std::string& w : words) japanese += holdsJapanese(w);
    // Needs more than half: 3 of 4 words settle it (6 > 4), 2 of 4 do not. Japanese in romaji
    // holds no such characters and is left to the word scores.
    if (!words.empty() && 2 * japanese > words.size()) return "ja";
    std::array<size_t, 6> score{};
    for (const std::string& w : words) {
        const std::string plain = plainWord(w);
        for (size_t l = 0; l < clues().size(); ++l) {
            // One word can score for several languages, as "et" does for French and Latin, and
            // twice for one: "più" is both a listed Italian word and holds ù.
            score[l] += clues()[l].words.count(plain);
            if (clues()[l].code == std::string_view("fr") && elidedFrench(plain)) ++score[l];
            for (std::string_view letter : clues()[l].letters) {
                if (plain.find(letter) != std::string::npos) {
                    ++score[l];
                    break;
                }
            }
        }
    }
    size_t best = 0;
    for (size_t l = 1; l < score.size(); ++l) {
        // The strict comparison keeps the earlier row on a tie, so "et" alone gives "fr".
        if (score[l] > score[best]) best = l;
    }
    // With no points at all, best is still 0, which would name German; the zero check returns an
    // empty string instead.
    return score[best] == 0 ? std::string() : std::string(clues()[best].code);
}

std::vector<std::string> sungWords(const std::vector<ScoreNote>& notes) {
    std::vector<std::string> words;
    bool continues = false;
    for (const ScoreNote& n : notes) {
        // Skipped notes leave continues as it was, so a melisma between two syllables does not
        // break their word.
        if (n.lyricKind != LyricKind::Syllable) continue;
        if (continues && !words.empty()) {
            // "A" marked as continuing, then "ve", gives the single word "Ave".
            words.back() += n.lyric;
        } else {
            words.push_back(n.lyric);
        }
        continues = n.wordContinues;
    }
    return words;
}

LyricLanguage chooseLyricLanguage(const Score& score, const std::string& option) {
    if (option == "none") return {};
    // "none" and "auto" are the two reserved values; other text is returned unchanged as the code,
    // ahead of the score's own mark.
    if (option != "auto") return {option, "given"};
    if (!score.lyricLanguage.empty()) return {score.lyricLanguage, "xml:lang"};
    const std::string guess = guessLanguage(sungWords(score.notes));
    if (guess.empty()) return {};
    return {guess, "guessed from the words"};
}

}  // namespace koe_import
