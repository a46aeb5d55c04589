// The espeak-ng phonemiser: IPA phonemes without marks, the same for a word whatever was
// phonemised before or beside it on other threads, and a clear failure for a language
// it lacks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "import/import_error.h"
#include "import/phonemes.h"

namespace {

using koe_import::phonemiseWord;
using Phonemes = std::vector<std::string>;

TEST(Phonemes, IpaWithoutStressOrLengthMarks) {
    EXPECT_EQ((Phonemes{"n", "a", "x", "t", "ɪ", "ɡ", "a", "l"}), phonemiseWord("Nachtigall", "de"));
    // "durch" has a vowel espeak-ng names only in its own notation (UR): its vowel is kept.
    EXPECT_EQ((Phonemes{"d", "ʊ", "ç"}), phonemiseWord("durch", "de"));
    EXPECT_EQ((Phonemes{"ʃ", "ɑ̃", "s", "ɔ̃"}), phonemiseWord("chanson", "fr"));
    // Capitals are lowered, so that a word in capitals is read, not spelled.
    EXPECT_EQ(phonemiseWord("kyrie", "la"), phonemiseWord("KYRIE", "la"));
    // espeak-ng marks a word it reads by another language's rules, "(en) s ɛ d ɪ a (fr)":
    // the marks are no phonemes.
    for (const std::string& p : phonemiseWord("cèdeà", "fr")) EXPECT_EQ(std::string::npos, p.find('(')) << p;
    EXPECT_TRUE(phonemiseWord("", "en").empty());
    EXPECT_TRUE(phonemiseWord("...", "en").empty());
}

TEST(Phonemes, SameForAWordWhateverCameBeforeAndOnAnyThread) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"aufgegangen", "de"}, {"heavenly", "en"}, {"rossignolet", "fr"}, {"lontano", "it"}, {"eleison", "la"}};
    std::vector<Phonemes> alone;
    for (const auto& [w, l] : words) alone.push_back(phonemiseWord(w, l));
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 5; ++round) {
                for (size_t k = 0; k < words.size(); ++k) {
                    const size_t i = (k + t + round) % words.size();
                    if (phonemiseWord(words[i].first, words[i].second) != alone[i]) ++differing;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, differing.load());
}

TEST(Phonemes, LanguagesItLacksAreRefused) {
    std::string reason;
    for (const char* code : {"de", "en", "fr", "it", "la", "en-us"}) {
        EXPECT_TRUE(koe_import::phonemiserHasLanguage(code, &reason)) << code << ": " << reason;
    }
    for (const char* code : {"xx", "", "de\n", "../de", "a-very-long-language-code"}) {
        EXPECT_FALSE(koe_import::phonemiserHasLanguage(code, &reason)) << code;
    }
    EXPECT_EQ("espeak-ng has no language \"xx\"", (koe_import::phonemiserHasLanguage("xx", &reason), reason));
    EXPECT_THROW(phonemiseWord("word", "xx"), koe_import::ImportError);
    // A refused language leaves the phonemiser working.
    EXPECT_EQ((Phonemes{"m", "ɔ", "n", "t"}), phonemiseWord("Mond", "de"));
}

}  // namespace
