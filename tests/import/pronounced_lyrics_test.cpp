// Words of European languages sung on Japanese voicebanks: the syllable each written
// syllable sings, on a full kana table and on the example voicebank's few romaji
// syllables, and whole songs exported by MuseScore.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "import/importer.h"
#include "import/pronounced_lyrics.h"
#include "score_builders.h"

namespace {

const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/";
const std::string kExampleOto = std::string(KOE_BINARY_DIR) + "/examples/voicebank/oto.ini";

// A table of every plain and voiced kana with the palatal and foreign-sound digraphs.
koe_import::VoicebankNames fullKanaTable() {
    koe_import::VoicebankNames vb;
    vb.encoding = koe_import::TextEncoding::Utf8;
    std::istringstream in(
        "あ い う え お か き く け こ さ し す せ そ た ち つ て と な に ぬ ね の は ひ ふ へ ほ ま み む め も "
        "や ゆ よ ら り る れ ろ わ を ん が ぎ ぐ げ ご ざ じ ず ぜ ぞ だ で ど ば び ぶ べ ぼ ぱ ぴ ぷ ぺ ぽ "
        "きゃ きゅ きょ しゃ しゅ しょ ちゃ ちゅ ちょ にゃ にゅ にょ ひゃ ひゅ ひょ みゃ みゅ みょ りゃ りゅ りょ "
        "ぎゃ ぎゅ ぎょ じゃ じゅ じょ びゃ びゅ びょ ぴゃ ぴゅ ぴょ しぇ じぇ ちぇ ふぁ ふぃ ふぇ ふぉ てぃ でぃ とぅ どぅ "
        "うぃ うぇ つぁ");
    for (std::string s; in >> s;) vb.names.insert(s);
    return vb;
}

struct WordCase {
    std::string language;
    std::vector<std::string> syllables;
    std::vector<std::string> sung;
};

TEST(PronouncedLyrics, EachWrittenSyllableSingsTheNearestKana) {
    const koe_import::VoicebankNames kana = fullKanaTable();
    const std::vector<WordCase> cases = {
        // Whole words split back at their vowels; schwa is e in German, a in English.
        {"de", {"auf", "ge", "gan", "gen"}, {"あ", "げ", "が", "げ"}},
        {"de", {"Lie", "be"}, {"り", "べ"}},
        {"de", {"schö", "ne"}, {"しぇ", "ね"}},  // ø is e; ʃ sings the sh row
        {"de", {"Nach", "ti", "gall"}, {"な", "てぃ", "が"}},
        {"de", {"durch"}, {"どぅ"}},
        // An onset cluster sings its obstruent before a liquid; a coda before an onset is dropped.
        {"de", {"Frau"}, {"ふぁ"}},
        {"de", {"Stern", "lein"}, {"て", "ら"}},
        {"en", {"Love", "liest"}, {"ら", "り"}},  // "liest" starts with l alone: the v is a coda
        {"fr", {"cè", "de à"}, {"せ", "だ"}},    // an elision: two words on one note
        {"it", {"sor", "te e"}, {"そ", "て"}},
        {"en", {"the"}, {"ざ"}},   // ð is z, ə is a
        {"en", {"me"}, {"み"}},
        {"en", {"I"}, {"あ"}},     // a diphthong sings its first vowel
        {"en", {"bright"}, {"ば"}},
        {"en", {"heav", "en", "ly"}, {"へ", "ば", "り"}},  // the onset before a vowel: hɛ vən li
        {"fr", {"chan", "son"}, {"しゃ", "そ"}},  // nasal vowels keep their vowel
        {"fr", {"vin"}, {"ば"}},                 // ɛ̃ sings a, v the b row
        // y sings the palatal u; the mute syllables past the spoken vowels sing their schwa.
        {"fr", {"lu", "ne"}, {"りゅ", "ね"}},
        {"fr", {"sem", "blent"}, {"さ", "べ"}},
        {"it", {"a", "mo", "re"}, {"あ", "も", "れ"}},
        {"it", {"gli"}, {"り"}},
        {"la", {"Ky", "ri", "e"}, {"き", "り", "え"}},  // Latin y is i
        {"la", {"e", "le", "i", "son"}, {"え", "れ", "い", "そ"}},  // the diphthong split
        // Punctuation and quotes are not pronounced; a syllable of none sings nothing.
        {"en", {"“star,”"}, {"た"}},
        {"en", {"—"}, {""}},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(c.sung, koe_import::singWord(c.syllables, c.language, kana))
            << c.language << " " << c.syllables.front() << "...";
    }
}

TEST(PronouncedLyrics, ATableWithoutTheSyllableSingsTheNextRowOrTheVowel) {
    // The example voicebank: the vowels and ka sa ta na ha ma ra ga ki su to no mi re.
    const koe_import::VoicebankNames example = koe_import::readVoicebankNames(kExampleOto);
    const std::vector<WordCase> cases = {
        {"de", {"Mond"}, {"no"}},               // no mo: m sings the n row next
        {"de", {"Stern", "lein"}, {"e", "ra"}},  // no te, de, che: the vowel alone
        {"en", {"lit", "tle"}, {"i", "ta"}},
        {"fr", {"lu", "ne"}, {"u", "e"}},       // no ryu, ru: u
        {"la", {"Ky", "ri", "e"}, {"ki", "i", "e"}},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(c.sung, koe_import::singWord(c.syllables, c.language, example))
            << c.language << " " << c.syllables.front() << "...";
    }
}

// A German and an English phrase written by hand and exported by MuseScore
// (tests/import/fixtures/README.md): every note sings a syllable of the example
// voicebank, a melisma its vowel; with --lyric-language none the lookup reads them as
// romaji where it can (gan as が holding its ん, won as を, are as あ and れ) and leaves
// the rest silent.
TEST(PronouncedLyrics, SongsExportedByMuseScoreSingEveryNote) {
    struct SongCase {
        std::string file, language;
        std::vector<std::string> sung, withoutLanguage;
    };
    const std::vector<SongCase> cases = {
        {"musescore-lied-de.musicxml", "German",
         {"e", "no", "o", "i", "a", "e", "ga", "e", "i", "o", "e", "e", "ra"},
         {"Der", "Mond", "Mond", "ist", "auf", "ge", "ga", "gen", "die", "gol", "den", "Stern", "lein"}},
        {"musescore-song-en.musicxml", "English",
         {"i", "ka", "i", "ka", "i", "ta", "ta", "ha", "a", "a", "ta", "o", "u", "a"},
         {"Twin", "kle", "twin", "kle", "lit", "tle", "star", "how", "i", "o", "der", "what", "you", "a", "re"}},
    };
    for (const SongCase& c : cases) {
        std::ifstream in(kFixtures + c.file, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string option : {"auto", "none"}) {
            koe_import::ImportOptions options;
            options.voicebankPath = kExampleOto;
            options.lyricLanguage = option;
            koe_import::ImportResult first, second;
            std::string error;
            ASSERT_TRUE(koe_import::importScore(data, c.file, options, &first, &error)) << error;
            ASSERT_TRUE(koe_import::importScore(data, c.file, options, &second, &error)) << error;
            EXPECT_EQ(first.sequence, second.sequence) << c.file;  // the same bytes every run
            std::vector<std::string> lyrics;
            std::istringstream lines(first.sequence);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("Lyric=", 0) == 0) lyrics.push_back(line.substr(6));
            }
            const bool pronounced = option == std::string("auto");
            EXPECT_EQ(pronounced ? c.sung : c.withoutLanguage, lyrics) << c.file << " " << option;
            EXPECT_EQ(pronounced, first.warnings.empty()) << c.file << " " << option;
            EXPECT_EQ(pronounced, first.sequence.find("nearest their " + c.language +
                                                      " pronunciation (language guessed from the words") !=
                                      std::string::npos)
                << first.sequence;
        }
    }
}

// "la la" gives the guess no clue: only the score's xml:lang makes it Italian.
TEST(PronouncedLyrics, TheScoresXmlLangNamesTheLanguage) {
    const auto score = [](const std::string& lang) {
        const std::string l = "<lyric number=\"1\" xml:lang=\"" + lang + "\"><syllabic>single</syllabic><text>la</text></lyric>";
        return import_test::musicXml({import_test::divisions(1) + import_test::note("C4", 1, l) + import_test::note("D4", 1, l)});
    };
    koe_import::ImportOptions options;
    options.voicebankPath = kExampleOto;
    for (const std::string lang : {"it", "tlh"}) {
        koe_import::ImportResult result;
        std::string error;
        ASSERT_TRUE(koe_import::importScore(score(lang), "la.musicxml", options, &result, &error)) << error;
        const bool known = lang == "it";
        EXPECT_EQ(known, result.sequence.find("Lyric=ra\n") != std::string::npos) << result.sequence;
        EXPECT_EQ(known, result.sequence.find("nearest their Italian pronunciation (language xml:lang; 2 notes)") !=
                             std::string::npos)
            << result.sequence;
        // Without a language "la" is no table name and goes silent, with a warning each.
        ASSERT_EQ(known ? 0u : 2u, result.warnings.size());
        if (!known) {
            EXPECT_EQ("the lyrics' xml:lang \"tlh\" is no language espeak-ng knows; the language is guessed from "
                      "the words",
                      result.warnings.front());
        }
    }
}

// Unfolded passes of a bilingual edition sing an Italian verse 1 and a German verse 2:
// each verse is guessed apart (together the German words would outnumber the Italian).
TEST(PronouncedLyrics, EachVerseOfTheUnfoldedPassesIsGuessedApart) {
    koe_import::Score score;
    const auto add = [&](int verse, const char* text) {
        koe_import::ScoreNote n;
        n.lyricKind = koe_import::LyricKind::Syllable;
        n.lyric = text;
        n.verse = verse;
        score.notes.push_back(n);
    };
    for (const char* w : {"che", "il", "mio", "cor"}) add(1, w);
    for (const char* w : {"die", "und", "der", "ich", "mein", "ist"}) add(2, w);
    const koe_import::Pronunciation p = koe_import::pronounceScore(score, fullKanaTable(), "auto");
    EXPECT_EQ("Italian and German", p.language);
    EXPECT_EQ((std::vector<std::string>{"け", "い", "み", "こ", "でぃ", "う", "で", "い", "ま", "い"}), p.syllables);
}

TEST(PronouncedLyrics, ALanguageEspeakLacksIsAnError) {
    koe_import::ImportOptions options;
    options.voicebankPath = kExampleOto;
    options.lyricLanguage = "xx";
    std::ifstream in(kFixtures + "musescore-lied-de.musicxml", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    koe_import::ImportResult result;
    std::string error;
    EXPECT_FALSE(koe_import::importScore(data, "lied", options, &result, &error));
    EXPECT_EQ("espeak-ng has no language \"xx\"", error);
}

}  // namespace
