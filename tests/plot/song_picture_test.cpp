#include "plot/song_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "driver/render_job.h"
#include "plot/canvas.h"
#include "plot/song_curves.h"
#include "plot/spectrogram.h"
#include "plot/text_encoding.h"
#include "plot_fixture.h"

namespace fs = std::filesystem;
using namespace koeplot;

namespace {

// Reads single pixels of a finished image. It holds a plain pointer and releases nothing, so use
// it only while the surface is alive. Rows are stride bytes apart, which can be more than the
// width needs, so the row offset is added in bytes before the cast to 32-bit pixels.
struct Pixels {
    cairo_surface_t* s;
    Rgb at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return {((p >> 16) & 255) / 255.0, ((p >> 8) & 255) / 255.0, (p & 255) / 255.0};
    }
    // Vermillion, also where anti-aliasing blends it with the note's fill: the only
    // colour of the picture that is far more red than blue.
    static bool isPitchCurve(Rgb p) { return p.r - p.b > 0.45 && p.g < 0.6; }
};

class SongPicture : public ::testing::Test {
protected:
    // A fatal failure in here skips the test body, so no test works on the curves of a song that
    // did not load. TearDown still runs and removes the directory.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("koe-plot-song-" + std::to_string(getpid()));
        song_ = plotfixture::writeSong(dir_);
        std::ostringstream messages;
        ASSERT_TRUE(loadSong(song_, job_, messages));
        // The missing lyric is reported as koe reports it.
        EXPECT_NE(messages.str().find("zz"), std::string::npos);
        curves_ = computeSongCurves(job_, 0, renderedFrames(job_));
    }
    void TearDown() override {
        fs::remove_all(dir_);
        releaseFontCaches();
    }

    // The layout of the song's first 4.5 s, 900 px wide, with the spectrogram of `wav`.
    SongLayout spectrogramLayout(const std::string& wav, Spectrogram* s) {
        SongLayout l = layOutSong(curves_, 900, 0, 4.5, true, "song");
        std::string error;
        EXPECT_TRUE(readSpectrogram(wav, 0, 4.5, static_cast<int>(l.spectrum.width()),
                                    static_cast<int>(l.spectrum.height()), s, &error)) << error;
        l.lowHz = s->lowHz;
        l.highHz = s->highHz;
        return l;
    }

    fs::path dir_;
    std::string song_;
    RenderJob job_;
    SongCurves curves_;
};

// Frames 2250, 2750 and 3750 are the middles of the three notes, and 1000 lies before the first.
// Silence is NaN in the pitch but exactly 0 in the gain, so the two need different checks: NaN
// compares unequal even to itself.
TEST_F(SongPicture, NotesCarryTheirFramesLyricsAndSilence) {
    ASSERT_EQ(curves_.notes.size(), 3u);
    EXPECT_EQ(curves_.notes[0].lyric, "a");
    EXPECT_EQ(curves_.notes[1].lyric, "\u3042");  // あ, from code page 932
    EXPECT_FALSE(curves_.notes[0].silent);
    EXPECT_FALSE(curves_.notes[1].silent);
    EXPECT_TRUE(curves_.notes[2].silent);
    EXPECT_EQ(curves_.notes[2].silentReason, "not in oto.ini");
    // Mid-note the sung pitch is the note number; nothing sounds in the silent note.
    EXPECT_NEAR(curves_.pitch[2250], 60.0, 1e-3);
    EXPECT_NEAR(curves_.pitch[2750], 67.0, 1e-3);
    EXPECT_TRUE(std::isnan(curves_.pitch[3750]));
    EXPECT_TRUE(std::isnan(curves_.pitch[1000]));
    EXPECT_GT(curves_.gain[2250], 0.5f);
    EXPECT_EQ(curves_.gain[3750], 0.0f);
}

TEST_F(SongPicture, PitchCurveLiesOnTheNotesRowsAndTheSilentNoteIsHatched) {
    // The false flag goes with the nullptr given to drawSong: no spectrogram in this picture. The
    // tone test below passes true and the data.
    const SongLayout l = layOutSong(curves_, 1000, 0, 4.5, false, "song");
    Canvas c(ImageFormat::Png, l.width, l.height);
    drawSong(c, l, curves_, nullptr);
    const Pixels px{c.finishImage()};
    // Setting KOE_PLOT_TEST_PNG to a path saves the picture there, to look at when a pixel check
    // fails.
    if (const char* keep = std::getenv("KOE_PLOT_TEST_PNG")) cairo_surface_write_to_png(px.s, keep);
    // Columns well inside each note (away from its attack and the legato glide).
    struct Span {
        double from, to, note;
    } spans[] = {{2.1, 2.4, 60}, {2.6, 2.9, 67}};
    for (const Span& s : spans) {
        const int expected = static_cast<int>(std::round(l.yOfNote(s.note)));
        for (int x = static_cast<int>(l.xOfSecond(s.from)); x < l.xOfSecond(s.to); ++x) {
            // Only pixels of the curve's colour reach the distance check, so a column with no
            // curve at all would pass it; the count makes such a column fail.
            int hits = 0;
            for (int y = static_cast<int>(l.roll.top) + 1; y < l.roll.bottom - 1; ++y) {
                if (!Pixels::isPitchCurve(px.at(x, y))) continue;
                ++hits;
                EXPECT_LE(std::abs(y - expected), 2) << "column " << x << " note " << s.note;
            }
            EXPECT_GT(hits, 0) << "column " << x;
        }
    }
    // Hatching: dark grey strokes inside the silent note's row, none inside a sung note's.
    auto darkShare = [&](double from, double to, double note) {
        // Samples seven rows around the note's centre; `all` is counted in the loop header. Dark
        // grey means green under 0.5 with red and blue less than 0.1 apart. The pitch curve
        // through a sung note's row has them more than 0.45 apart, so it does not count as
        // hatching.
        int dark = 0, all = 0;
        const int yc = static_cast<int>(std::round(l.yOfNote(note)));
        for (int x = static_cast<int>(l.xOfSecond(from)); x < l.xOfSecond(to); ++x) {
            for (int y = yc - 3; y <= yc + 3; ++y, ++all) {
                const Rgb p = px.at(x, y);
                dark += p.g < 0.5 && std::fabs(p.r - p.b) < 0.1 ? 1 : 0;
            }
        }
        return static_cast<double>(dark) / all;
    };
    EXPECT_GT(darkShare(3.6, 3.9, 64), 0.15);
    EXPECT_LT(darkShare(2.1, 2.2, 60), 0.02);
    // No pitch curve over the silent note.
    for (int x = static_cast<int>(l.xOfSecond(3.6)); x < l.xOfSecond(3.9); ++x) {
        for (int y = static_cast<int>(l.roll.top) + 1; y < l.roll.bottom - 1; ++y) {
            ASSERT_FALSE(Pixels::isPitchCurve(px.at(x, y))) << x << "," << y;
        }
    }
}

// The song's picture, 800 px wide over its first 4.5 s, as SVG.
std::string songSvg(const SongCurves& curves) {
    const SongLayout l = layOutSong(curves, 800, 0, 4.5, false, "song");
    Canvas c(ImageFormat::Svg, l.width, l.height);
    drawSong(c, l, curves, nullptr);
    std::string bytes, error;
    EXPECT_TRUE(c.encode(&bytes, &error)) << error;
    return bytes;
}

TEST_F(SongPicture, SvgHoldsOneTextElementPerLyricAndCaptionsTheSilentNote) {
    const std::string bytes = songSvg(curves_);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
    std::vector<std::string> lyrics, captions;
    for (const pugi::xpath_node& n : doc.select_nodes("//*[local-name()='text']")) {
        const std::string role = n.node().attribute("class").value();
        if (role == "lyric") lyrics.push_back(n.node().text().get());
        if (role == "caption") captions.push_back(n.node().text().get());
    }
    EXPECT_EQ(lyrics, (std::vector<std::string>{"a", "\u3042", "zz"}));
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_NE(captions[1].find("zz"), std::string::npos);
    EXPECT_NE(captions[1].find("not in oto.ini"), std::string::npos);
}

// The texts of the song's picture as SVG, and the document's size attributes.
std::vector<std::string> svgTexts(const SongCurves& curves, std::string* width = nullptr) {
    const std::string bytes = songSvg(curves);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
    if (width != nullptr) *width = doc.child("svg").attribute("width").value();
    std::vector<std::string> texts;
    for (const pugi::xpath_node& n : doc.select_nodes("//*[local-name()='text']")) texts.push_back(n.node().text().get());
    return texts;
}

// Bars come from the song's record of them, numbered as the score numbers them; a song
// without one gets no bar numbers (its meter is not known), only seconds. SVG sizes are px.
TEST_F(SongPicture, BarsAreTheRecordedOnes) {
    const auto has = [](const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    std::string width;
    const std::vector<std::string> plain = svgTexts(curves_, &width);
    EXPECT_EQ(width, "800px");
    EXPECT_FALSE(has(plain, "bar"));
    SongCurves recorded = curves_;
    recorded.bars = {{0, "12a"}, {1440, "13"}};  // a bar of 3/4 at the fixture's tempo
    const std::vector<std::string> texts = svgTexts(recorded);
    EXPECT_TRUE(has(texts, "bar"));
    EXPECT_TRUE(has(texts, "12a"));
    EXPECT_TRUE(has(texts, "13"));
    EXPECT_FALSE(has(texts, "2"));
}

TEST_F(SongPicture, SpectrogramOfAToneIsBrightestAtItsFrequency) {
    const std::string wav = (dir_ / "tone.wav").string();
    plotfixture::writeTone(wav, 1000.0, 4.5, 44100);
    Spectrogram s;
    const SongLayout l = spectrogramLayout(wav, &s);
    // Half scale is -6 dB re full scale, less up to 1.4 dB between two bins.
    EXPECT_NEAR(s.peakDb, -6.02, 1.5);  // within the Hann window's scalloping loss
    int best = 0;
    for (int r = 0; r < s.rows; ++r) {
        if (s.at(r, s.columns / 2) > s.at(best, s.columns / 2)) best = r;
    }
    EXPECT_NEAR(rowFrequency(s, best), 1000.0, 1000.0 * 0.03);

    Canvas c(ImageFormat::Png, l.width, l.height);
    drawSong(c, l, curves_, &s);
    const Pixels px{c.finishImage()};
    for (double sec : {0.5, 2.0, 4.0}) {
        const int x = static_cast<int>(l.xOfSecond(sec));
        int brightest = 0;
        double light = -1;
        for (int y = static_cast<int>(l.spectrum.top) + 1; y < l.spectrum.bottom - 1; ++y) {
            const Rgb p = px.at(x, y);
            const double v = p.r + p.g + p.b;
            if (v > light) {
                light = v;
                brightest = y;
            }
        }
        EXPECT_NEAR(brightest, l.yOfHz(1000.0), 2.0) << "at " << sec << " s";
    }
}

// A render of digital silence is drawn in the floor's colour, the darkest of the scale,
// and the legend runs from the floor to 0 dBFS whatever the file holds.
TEST_F(SongPicture, SilenceIsDrawnAsTheFloor) {
    const std::string wav = (dir_ / "silence.wav").string();
    plotfixture::writeTone(wav, 1000.0, 4.5, 44100, 0.0);
    Spectrogram s;
    const SongLayout l = spectrogramLayout(wav, &s);
    std::string error;
    Canvas c(ImageFormat::Png, l.width, l.height);
    drawSong(c, l, curves_, &s);
    const Pixels px{c.finishImage()};
    const Rgb floor = viridis(0.0);
    const Rgb p = px.at(static_cast<int>(l.xOfSecond(2.0)), static_cast<int>((l.spectrum.top + l.spectrum.bottom) / 2));
    EXPECT_NEAR(p.r, floor.r, 0.01);
    EXPECT_NEAR(p.g, floor.g, 0.01);
    EXPECT_NEAR(p.b, floor.b, 0.01);
    Canvas svg(ImageFormat::Svg, l.width, l.height);
    drawSong(svg, l, curves_, &s);
    std::string bytes;
    ASSERT_TRUE(svg.encode(&bytes, &error)) << error;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
    std::vector<std::string> texts;
    for (const pugi::xpath_node& n : doc.select_nodes("//*[local-name()='text']")) texts.push_back(n.node().text().get());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "-120"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0"), texts.end());
}

TEST_F(SongPicture, TitleAndKeyShareNoPixelsAndStayInsideThePicture) {
    const std::string title = "a-song-with-a-long-name-\u3042\u3042.txt  \u2014  tempo 120, 3 notes";
    const char* const labels[] = {"sung pitch", "note (tick: note-on)", "silent note"};
    // At 200 the title has to be shortened and at 2000 it has to be whole. For the widths between,
    // either is accepted as long as the title ends inside the roll.
    for (int width : {200, 420, 700, 2000}) {
        const SongLayout l = layOutSong(curves_, width, 0, 4.5, true, title);
        const double titleRight = l.roll.left + textAdvance(l.title, kTitlePx, fontFor(l.title));
        EXPECT_LE(titleRight, l.roll.right) << width;
        // Three bytes in UTF-8; the substr below counts bytes, not characters.
        const std::string ellipsis = "\u2026";
        if (width == 200) {  // cut short
            EXPECT_NE(l.title, title);
            EXPECT_EQ(l.title.substr(l.title.size() - ellipsis.size()), ellipsis) << l.title;
        }
        if (width == 2000) {
            EXPECT_EQ(l.title, title);
        }
        double left[3], right[3];
        for (int k = 0; k < 3; ++k) {
            left[k] = l.keyX[k] - 24;  // the mark before the label
            right[k] = l.keyX[k] + textAdvance(labels[k], kLabelPx - 1);
            EXPECT_GE(left[k], 0) << width << " " << labels[k];
            EXPECT_LE(right[k], width) << width << " " << labels[k];
            // Above the bar numbers; on the title's row only right of the title.
            EXPECT_LT(l.keyY[k] + 6, l.roll.top - 16) << width << " " << labels[k];
            if (l.keyY[k] < 20) {
                EXPECT_GT(left[k], titleRight) << width << " " << labels[k];
            }
            // Entries on the same row must run left to right in label order without touching.
            // Entries on different rows may share columns.
            for (int j = 0; j < k; ++j) {
                if (l.keyY[j] == l.keyY[k]) {
                    EXPECT_LT(right[j], left[k]) << width << " " << labels[k];
                }
            }
        }
    }
}

// The byte \x4a alone is the letter J, so カ comes out only if the bytes are taken in pairs. Text
// that is already UTF-8 passes unchanged, and a lead byte without its partner becomes U+FFFD
// instead of vanishing.
TEST(TextEncoding, CodePage932BecomesUtf8) {
    EXPECT_EQ(toUtf8("ka"), "ka");
    EXPECT_EQ(toUtf8("\x82\xa0\x83\x4a"), "\u3042\u30ab");          // あカ
    EXPECT_EQ(toUtf8("\xe3\x81\x82"), "\u3042");                      // already UTF-8
    EXPECT_EQ(toUtf8("a\x82"), "a\xEF\xBF\xBD");                      // cut short
}

}  // namespace
