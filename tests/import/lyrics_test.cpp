// Lyrics: kana and romaji forms, matching a voicebank's names, melisma vowels, the
// default lyric, and the encodings lyrics are read in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "import/kana.h"
#include "import/lyric_cleanup.h"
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

TEST(Kana, WidthFoldingAndMorae) {
    const std::vector<std::pair<std::string, std::string>> widths = {
        {"ｶ", "カ"},         {"ｶﾞ", "ガ"},       {"ﾊﾟﾋﾟﾌﾟ", "パピプ"}, {"ｳﾞ", "ヴ"},   {"ﾂﾞ", "ヅ"},
        {"ｷｬｯ", "キャッ"},  {"ｰ", "ー"},         {"ｱﾞ", "ア"},         {"ｋａ！", "ka!"}, {"｢ｶ｣､", "「カ」、"},
        {"か\xff", "か\xff"},  // bytes that are not UTF-8 are kept
    };
    for (const auto& [in, out] : widths) EXPECT_EQ(out, koe_import::foldWidth(in)) << in;
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"お", "っ"}), koe_import::morae("おっ"));
    EXPECT_EQ((V{"か", "ー"}), koe_import::morae("カー"));
    EXPECT_EQ((V{"きゃ", "ん"}), koe_import::morae("きゃん"));
    EXPECT_EQ((V{"こ", "ん"}), koe_import::morae("kon"));
    EXPECT_EQ((V{"ゃ", "あ"}), koe_import::morae("ゃあ"));  // a small kana with nothing to join
    EXPECT_EQ((V{}), koe_import::morae("love"));
    EXPECT_EQ((V{}), koe_import::morae("か1"));
    EXPECT_EQ("かんい", koe_import::toForm("kan'i", KanaForm::Hiragana));
}

TEST(LyricCleanup, PunctuationStanzasInvisibleMarksAndElisions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ka,", "ka"},         {"sa!", "sa"},       {"か、", "か"},        {"「た」", "た"},
        {"『た』。", "た"},    {"た！？", "た"},    {"(ka)", "ka"},        {"\"ka\"", "ka"},
        {"“ka”", "ka"},        {"«ka»", "ka"},      {"1. ka", "ka"},       {"2)ka", "ka"},
        {"12: ka", "ka"},      {"1 ka", "ka"},      {"1.", ""},            {"ｶ", "カ"},
        {"ka\u00a0", "ka"},   {"ka\u00ad", "ka"},  {"\u200bka", "ka"},    {"k\u200da", "ka"},
        {"\ufeffか", "か"},    {"ka\u3000", "ka"},  {"♪ら", "ら"},         {"か〜", "かー"},
        {"a\u203fe", "ae"},    {"a_e", "ae"},       {"a e", "ae"},         {"don't", "don't"},
        {"don’t", "don't"},    {"'ka'", "ka"},      {"、", ""},            {"42", "42"},
        {"か\xff", "か\xff"},
    };
    for (const auto& [written, sung] : cases) EXPECT_EQ(sung, koe_import::cleanLyric(written)) << written;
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

// The pieces a note sings, as "name name" with a closure written "_".
std::string sung(const koe_import::LyricAssignment& a, size_t note) {
    if (a.splits[note].empty()) return a.lyrics[note];
    std::string s;
    for (const koe_import::LyricPiece& p : a.splits[note]) {
        if (!s.empty()) s += ' ';
        s += p.kind == koe_import::PieceKind::Closure ? "_" : p.lyric;
    }
    return s;
}

TEST(LyricMapper, LyricsAsWrittenSingTheTableSyllable) {
    koe_import::VoicebankNames table;
    table.names = {"か", "さ", "た", "だ", "お", "あ", "ん", "きゃ", "ka,"};
    table.firstVowel = "あ";
    koe_import::VoicebankNames noN = table;
    noN.names.erase("ん");
    struct Case {
        std::string written, withN, withoutN;
    };
    const std::vector<Case> cases = {
        {"ka,", "ka,", "ka,"},  // a name of the table is sung as written
        {"sa!", "さ", "さ"},     {"か、", "か", "か"},     {"「た」", "た", "た"},  {"(ka)", "か", "か"},
        {"1. ka", "か", "か"},   {"“ka", "か", "か"},      {"ｶ", "か", "か"},       {"ﾀﾞ", "だ", "だ"},
        {"ka\u00a0", "か", "か"}, {"sa\u00ad", "さ", "さ"}, {"\u200bta", "た", "た"},
        {"おっ", "お _", "お _"}, {"だっ", "だ _", "だ _"}, {"おん", "お ん", "お"},  {"オン", "お ん", "お"},
        {"on", "お ん", "お"},    {"きゃ", "きゃ", "きゃ"}, {"かー", "か", "か"},     {"かーっ", "か _", "か _"},
        {"かあ", "か あ", "か あ"}, {"ka‿a", "か あ", "か あ"}, {"っか", "か", "か"},
        {"きゅ", "きゅ", "きゅ"},  // a mora the table lacks: silent, not split into き and ゅ
        {"おき", "おき", "おき"},  // one mora missing: not split
        {"ん", "ん", "ん"},
    };
    for (const Case& c : cases) {
        const std::vector<ScoreNote> notes = {at(0, 1, LyricKind::Syllable, c.written)};
        EXPECT_EQ(c.withN, sung(koe_import::assignLyrics(notes, &table, ""), 0)) << c.written;
        EXPECT_EQ(c.withoutN, sung(koe_import::assignLyrics(notes, &noN, ""), 0)) << c.written;
    }
    // Melismas after cleaned and split syllables, a lyric that cleans to nothing (a note
    // without one: legato, so it continues), one that is only ー (continues after a rest).
    const std::vector<ScoreNote> notes = {
        at(0, 1, LyricKind::Syllable, "「か、"), at(1, 2),  at(2, 3, LyricKind::Syllable, "おん"), at(3, 4),
        at(4, 5, LyricKind::Syllable, "だっ"),   at(5, 6),  at(6, 7, LyricKind::Syllable, "、"),   at(8, 9, LyricKind::Syllable, "ー"),
        at(10, 11, LyricKind::Syllable, "、"),   at(11, 12, LyricKind::Syllable, "きゅー"), at(12, 13)};
    const auto a = koe_import::assignLyrics(notes, &table, "");
    std::vector<std::string> got;
    for (size_t i = 0; i < notes.size(); ++i) got.push_back(sung(a, i));
    EXPECT_EQ((std::vector<std::string>{"か", "あ", "お ん", "ん", "だ _", "あ", "あ", "あ", "あ", "きゅー", "きゅー"}), got);
    // Notes whose lyric the table lacks, by lyric.
    EXPECT_EQ((std::map<std::string, size_t>{{"きゅー", 2}}), a.missing);
    // The morae of a split note are sung in the form the syllable is written in first.
    koe_import::VoicebankNames both;
    both.names = {"お", "オ", "ん", "ン"};
    EXPECT_EQ("オ ン", sung(koe_import::assignLyrics({at(0, 1, LyricKind::Syllable, "オン")}, &both, ""), 0));
    EXPECT_EQ("オ _", sung(koe_import::assignLyrics({at(0, 1, LyricKind::Syllable, "オッ")}, &both, ""), 0));
    EXPECT_EQ("お _", sung(koe_import::assignLyrics({at(0, 1, LyricKind::Syllable, "おっ")}, &both, ""), 0));
    // Without a table lyrics are cleaned, not split.
    const auto plain = koe_import::assignLyrics({at(0, 1, LyricKind::Syllable, "ka,"), at(1, 2, LyricKind::Syllable, "おっ"), at(2, 3)},
                                                nullptr, "");
    EXPECT_EQ((std::vector<std::string>{"ka", "おっ", "お"}), plain.lyrics);
    EXPECT_TRUE(plain.missing.empty());
}

TEST(LyricMapper, SplitNotesShareTheirLength) {
    using koe_import::PieceKind;
    struct Case {
        std::vector<PieceKind> kinds;
        int64_t length;
        double clocksPerSecond;
        std::vector<int64_t> lengths;
    };
    const std::vector<Case> cases = {
        {{PieceKind::Mora}, 480, 960, {480}},
        {{PieceKind::Mora, PieceKind::Closure}, 480, 960, {384, 96}},    // 100 ms at 120 per minute
        {{PieceKind::Mora, PieceKind::Closure}, 240, 960, {180, 60}},    // a quarter of the note
        {{PieceKind::Mora, PieceKind::Nasal}, 960, 960, {840, 120}},     // 125 ms
        {{PieceKind::Mora, PieceKind::Nasal}, 200, 960, {120, 80}},      // 2/5 of the note
        {{PieceKind::Mora, PieceKind::Mora}, 5, 960, {2, 3}},            // the last takes the rounding
        {{PieceKind::Mora, PieceKind::Mora, PieceKind::Closure}, 481, 960, {192, 193, 96}},
        {{PieceKind::Mora, PieceKind::Closure}, 1, 960, {1, 0}},         // too short to split
        {{PieceKind::Mora, PieceKind::Mora, PieceKind::Nasal}, 2, 960, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<koe_import::LyricPiece> pieces;
        for (PieceKind k : c.kinds) pieces.push_back({k == PieceKind::Closure ? "" : "x", k});
        EXPECT_EQ(c.lengths, koe_import::pieceLengths(pieces, c.length, c.clocksPerSecond)) << c.length;
    }
}

TEST(LyricMapper, LongLyricsUnderLongMelismasTakeLinearWork) {
    // A syllable of a megabyte continued by 4000 notes: each continuation used to convert
    // the whole syllable again, taking seconds per note.
    std::string huge;
    for (int i = 0; i < 350000; ++i) huge += "か";
    std::vector<ScoreNote> notes = {at(0, 1, LyricKind::Syllable, huge)};
    for (int i = 1; i <= 4000; ++i) notes.push_back(at(i, i + 1, LyricKind::Extend));
    koe_import::VoicebankNames table;
    table.names = {"か", "あ"};
    const auto a = koe_import::assignLyrics(notes, &table, "");
    EXPECT_EQ(huge, a.lyrics[0]);  // too many morae to split: left as it is, and missing
    EXPECT_EQ("あ", a.lyrics[4000]);
    EXPECT_EQ(1u, a.missing.at(huge));
    EXPECT_EQ("ka", koe_import::assignLyrics({at(0, 1, LyricKind::Syllable, std::string(1 << 20, '!') + "ka")}, nullptr, "").lyrics[0]);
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
