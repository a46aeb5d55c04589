// The language of a score's words: as given, from xml:lang, or guessed from the words.
#include <gtest/gtest.h>

#include <sstream>

#include "import/lyric_language.h"
#include "import/midi_reader.h"
#include "import/musicxml_reader.h"
#include "score_builders.h"

namespace {

using namespace import_test;

// Splits at whitespace only, so punctuation stays on its word ("aufgegangen," keeps its comma) and
// guessLanguage has to cope with it. Empty text gives an empty list, which the last case below
// relies on.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(LyricLanguage, GuessedFromTheWords) {
    // An empty code means that no language is guessed: "la la la" has words but must stay
    // undecided, though "la" also occurs in the French and Italian rows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Der Mond ist aufgegangen, die goldnen Sternlein prangen", "de"},
        {"Über allen Gipfeln ist Ruh", "de"},  // a letter decides
        {"Loveliest of trees, the cherry now is hung with bloom along the bough", "en"},
        {"Au clair de la lune, mon ami Pierrot, prête-moi ta plume", "fr"},
        {"Lascia ch'io pianga mia cruda sorte, e che sospiri la libertà", "it"},
        {"Et in terra pax hominibus bonae voluntatis. Laudamus te", "la"},
        {"きらきら ひかる おそらの ほしよ", "ja"},
        {"kimi no koe ga kikoeru", "ja"},  // romaji with Japanese particles
        {"la la la", ""},
        {"", ""},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(code, koe_import::guessLanguage(words(text))) << text;
}

TEST(LyricLanguage, GivenThenXmlLangThenGuessed) {
    // Syllables joined into words by <syllabic>: "Lie-be" and "Herz" are two German words.
    const auto lieder = [](const std::string& lang) {
        // With no language the attribute is left out altogether, not written as an empty xml:lang.
        const std::string attr = lang.empty() ? "" : " xml:lang=\"" + lang + "\"";
        // The text goes into the XML unescaped, so a syllable passed here must not contain & or <.
        auto l = [&](const std::string& text, const std::string& syllabic) {
            return "<lyric number=\"1\"" + attr + "><syllabic>" + syllabic + "</syllabic><text>" + text + "</text></lyric>";
        };
        return musicXml({divisions(1) + note("C4", 1, l("Lie", "begin")) + note("D4", 1, l("be", "end")) +
                         note("E4", 1, l("und", "single")) + note("F4", 1, l("Herz", "single"))});
    };
    const koe_import::Score plain = koe_import::readMusicXml(lieder(""), {});
    EXPECT_EQ((std::vector<std::string>{"Liebe", "und", "Herz"}), koe_import::sungWords(plain.notes));
    // A MIDI file splits words with a hyphen after the syllable.
    Track midi;
    for (const char* text : {"Lie-", "be", "und", "Herz"}) {
        // Times are deltas: each lyric falls on the tick of its note-on, and the note-off 480
        // ticks later is where the next syllable starts (0, 480, 960, 1440).
        midi.meta(0, 0x05, text).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0});
    }
    const koe_import::Score fromMidi = koe_import::readMidi(midiFile(0, 480, {midi.end()}), {});
    EXPECT_EQ((std::vector<std::string>{"Liebe", "und", "Herz"}), koe_import::sungWords(fromMidi.notes));
    // The rows fix the precedence: a given option beats xml:lang, which beats the guess. "DE-AT"
    // comes back in lower case, and "none" turns the language off even where the score says "fr",
    // leaving the source empty too.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        // xml:lang, option -> code, source
        {"", "auto", "de", "guessed from the words"},
        {"DE-AT", "auto", "de-at", "xml:lang"},
        {"", "it", "it", "given"},
        {"fr", "en", "en", "given"},
        {"fr", "none", "", ""},
    };
    for (const auto& [lang, option, code, source] : cases) {
        // The score is built and read anew for each row because the language is part of its XML.
        const koe_import::LyricLanguage got = koe_import::chooseLyricLanguage(koe_import::readMusicXml(lieder(lang), {}), option);
        EXPECT_EQ(code, got.code) << lang << " " << option;
        EXPECT_EQ(source, got.source) << lang << " " << option;
    }
}

}  // namespace
