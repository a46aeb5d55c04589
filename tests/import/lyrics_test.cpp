// Lyrics: kana and romaji forms, matching a voicebank's names, melisma vowels, the
// default lyric, and the encodings lyrics are read in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "import/kana.h"
#include "import/lyric_mapper.h"
#include "import/text_encoding.h"

namespace {

using koe_import::KanaForm;
using koe_import::LyricKind;
using koe_import::ScoreNote;

// Each row gives one text, the form kanaForm must report, and what toForm must make of it in all
// three forms. Loose romaji is normalised on the way: "SI" comes back as "shi" and "tu" as "tsu".
// Text of form Other, such as a kanji, a foreign word or hiragana mixed with katakana, converts to
// an empty string.
TEST(Kana, FormsConvertIntoEachOther) {
    struct Case {
        std::string text;
        KanaForm form;
        std::string hiragana, katakana, romaji;
    };
    // "kitte" covers the doubled consonant, which becomes a small tsu and has to turn back into
    // "tt". "konnichiwa" covers "nn", where the first n is a kana of its own and the second
    // belongs to "ni".
    const std::vector<Case> cases = {
        {"か", KanaForm::Hiragana, "か", "カ", "ka"},
        {"シ", KanaForm::Katakana, "し", "シ", "shi"},
        {"ka", KanaForm::Romaji, "か", "カ", "ka"},
        {"SI", KanaForm::Romaji, "し", "シ", "shi"},
        {"tu", KanaForm::Romaji, "つ", "ツ", "tsu"},
        {"きゃ", KanaForm::Hiragana, "きゃ", "キャ", "kya"},
        {"kitte", KanaForm::Romaji, "きって", "キッテ", "kitte"},
        {"konnichiwa", KanaForm::Romaji, "こんにちわ", "コンニチワ", "konnichiwa"},
        {"ん", KanaForm::Hiragana, "ん", "ン", "n"},
        {"love", KanaForm::Other, "", "", ""},
        {"漢", KanaForm::Other, "", "", ""},
        {"かカ", KanaForm::Other, "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.form, koe_import::kanaForm(c.text)) << c.text;
        EXPECT_EQ(c.hiragana, koe_import::toForm(c.text, KanaForm::Hiragana)) << c.text;
        EXPECT_EQ(c.katakana, koe_import::toForm(c.text, KanaForm::Katakana)) << c.text;
        EXPECT_EQ(c.romaji, koe_import::toForm(c.text, KanaForm::Romaji)) << c.text;
    }
    // The final vowel is romaji whatever form the input has. The syllabic n ends on itself, and a
    // text that is not kana or romaji has none.
    EXPECT_EQ("a", koe_import::finalVowel("か"));
    EXPECT_EQ("o", koe_import::finalVowel("kyo"));
    EXPECT_EQ("n", koe_import::finalVowel("ン"));
    EXPECT_EQ("", koe_import::finalVowel("love"));
}

// With the defaults this makes a note without a lyric, so only its position next to the note
// before it decides what it sings.
ScoreNote at(double start, double end, LyricKind kind = LyricKind::None, const std::string& text = "") {
    ScoreNote n;
    n.start = start;
    n.end = end;
    n.lyricKind = kind;
    n.lyric = text;
    return n;
}

// Note 2 starts where か ends, so it holds that vowel; note 4 follows a rest, so it takes the
// default instead. Note 3 also follows a rest, but its explicit extend still holds the vowel.
// "love" has no final vowel, so the last note repeats the whole word.
TEST(LyricMapper, MelismasDefaultsAndVoicebankForms) {
    // ka, a melisma note, an explicit extend after a rest, a note after a rest, a romaji
    // syllable the table has only in kana, a word that is not Japanese.
    const std::vector<ScoreNote> notes = {
        at(0, 1, LyricKind::None),         at(1, 2, LyricKind::Syllable, "か"), at(2, 3),
        at(4, 5, LyricKind::Extend),       at(6, 7),                            at(7, 8, LyricKind::Syllable, "no"),
        at(8, 9, LyricKind::Syllable, "love"), at(9, 10)};
    // firstVowel is お here although あ is listed too, which shows whether an empty default really
    // goes through that field.
    koe_import::VoicebankNames kanaOnly;
    kanaOnly.names = {"か", "の", "あ", "お", "love"};
    kanaOnly.firstVowel = "お";
    koe_import::VoicebankNames romajiOnly;
    romajiOnly.names = {"ka", "no", "a", "o"};
    romajiOnly.firstVowel = "a";
    using V = std::vector<std::string>;
    // Without a voicebank the lyrics stay as written, the default is "a", and a held vowel keeps
    // the script of its syllable: か gives あ.
    EXPECT_EQ((V{"a", "か", "あ", "あ", "a", "no", "love", "love"}), koe_import::assignLyrics(notes, nullptr, "").lyrics);
    EXPECT_EQ((V{"お", "か", "あ", "あ", "お", "の", "love", "love"}), koe_import::assignLyrics(notes, &kanaOnly, "").lyrics);
    EXPECT_EQ((V{"a", "ka", "a", "a", "a", "no", "love", "love"}), koe_import::assignLyrics(notes, &romajiOnly, "").lyrics);
    // A default given in another form is matched too.
    EXPECT_EQ("の", koe_import::assignLyrics({at(0, 1)}, &kanaOnly, "no").lyrics[0]);
}

TEST(LyricMapper, VoicebankNamesAndTheirEncoding) {
    // mkdtemp writes the real name over the X characters, so this must be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/koe-import-vb-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string cp932 = std::string(dir) + "/cp932.ini", utf8 = std::string(dir) + "/utf8.ini";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is read.
    std::ofstream(cp932) << "ka.wav=,1,2,3,4,5\r\n\x82\xa0.wav=,1,2,3,4,5\r\n\r\n";  // ka, あ
    std::ofstream(utf8) << "\xe3\x81\x8b.wav=,1\n";                                  // か
    const auto a = koe_import::readVoicebankNames(cp932);
    EXPECT_EQ(koe_import::TextEncoding::Cp932, a.encoding);
    EXPECT_EQ((std::set<std::string>{"ka", "あ"}), a.names);
    // "ka" comes first in the file but is not a bare vowel, so あ is the one kept.
    EXPECT_EQ("あ", a.firstVowel);
    const auto b = koe_import::readVoicebankNames(utf8);
    EXPECT_EQ(koe_import::TextEncoding::Utf8, b.encoding);
    EXPECT_EQ((std::set<std::string>{"か"}), b.names);
    // か alone offers no bare vowel, and the field stays empty.
    EXPECT_EQ("", b.firstVowel);
    // rmdir removes only an empty directory, so both files have to go first.
    std::remove(cp932.c_str());
    std::remove(utf8.c_str());
    rmdir(dir);
}

TEST(TextEncoding, Utf8ValidityAndDetection) {
    using koe_import::TextEncoding;
    EXPECT_TRUE(koe_import::isValidUtf8("plain ascii"));
    EXPECT_TRUE(koe_import::isValidUtf8("\xe3\x81\x8b"));
    EXPECT_FALSE(koe_import::isValidUtf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(koe_import::isValidUtf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(koe_import::isValidUtf8("\xe3\x81"));          // cut short
    // Plain ASCII reads the same either way and is reported as UTF-8.
    EXPECT_EQ(TextEncoding::Utf8, koe_import::detectEncoding("ka"));
    EXPECT_EQ(TextEncoding::Cp932, koe_import::detectEncoding("\x82\xa9\x82\xc8"));
    // The byte e9 opens a longer sequence in UTF-8 and in code page 932 alike. Nothing follows it
    // here, so both are ruled out and Latin-1 is left.
    EXPECT_EQ(TextEncoding::Latin1, koe_import::detectEncoding("caf\xe9"));
    std::string out;
    EXPECT_FALSE(koe_import::convertText("\xf0\x9f\x8e\xb5", TextEncoding::Utf8, TextEncoding::Cp932, &out));  // 🎵
    // This one is an ASSERT because the bytes in out mean something only after a successful
    // conversion.
    ASSERT_TRUE(koe_import::convertText("か", TextEncoding::Utf8, TextEncoding::Cp932, &out));
    EXPECT_EQ("\x82\xa9", out);
}

}  // namespace
