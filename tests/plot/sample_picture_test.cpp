/*
 * Checks how an analysis file is read and drawn. The fixture writes a synthetic sample of constant
 * 200 Hz, which is read back, laid out and drawn twice with one layout: as PNG to find the F0
 * contour by pixel colour, and as SVG to read the mark labels as text. Files that cannot be read
 * or hold no chunk must be refused.
 */
#include "plot/sample_picture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "plot_fixture.h"

namespace fs = std::filesystem;
using namespace koeplot;

namespace {

class SamplePicture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("koe-plot-sample-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "a.stf").string();
        plotfixture::writeSample(path_, 500);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        releaseFontCaches();
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(SamplePicture, ReadsWhatKoeReadsAndDrawsF0AndMarks) {
    SampleData d;
    ASSERT_TRUE(readSample(path_, &d));
    EXPECT_EQ(d.f0.size(), 500u);
    EXPECT_EQ(d.apBands, 513);
    EXPECT_EQ(d.specBins, 513);
    EXPECT_NEAR(d.specDb[0], -40.0, 1e-4);  // amplitude 0.01
    // 500 frames last 0.5 s, so one frame is 1 ms.
    EXPECT_DOUBLE_EQ(d.seconds(), 0.5);

    const SampleLayout l = layOutSample(d, 600);
    OtoEntry e;
    e.offset = 100;
    e.consonant = 50;
    e.preUtterance = 20;
    e.overlap = 10;
    e.blank = 100;
    {
        Canvas c(ImageFormat::Png, l.width, l.height);
        drawSample(c, l, d, &e, "a.stf");
        cairo_surface_t* s = c.finishImage();
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        // The 200 Hz contour: red-dominant pixels at its row, in the middle of the file.
        const int x = static_cast<int>(l.xOfSecond(0.25));
        // Stays -1 when no pixel matches, which then fails the comparison with the expected row.
        int row = -1;
        for (int y = static_cast<int>(l.f0.top) + 1; y < l.f0.bottom - 1; ++y) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            // Red is in bits 16-23 and blue in bits 0-7; the casts to int let the difference go
            // negative instead of wrapping. The lowest matching row wins.
            if (static_cast<int>((p >> 16) & 255) - static_cast<int>(p & 255) > 110) row = y;
        }
        EXPECT_NEAR(row, l.yOfF0(200.0), 2.0);
    }
    Canvas c(ImageFormat::Svg, l.width, l.height);
    drawSample(c, l, d, &e, "a.stf");
    std::string bytes, error;
    ASSERT_TRUE(c.encode(&bytes, &error));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
    std::string texts;
    for (const pugi::xpath_node& n : doc.select_nodes("//*[local-name()='text']")) {
        // The separator stops a label from matching across two neighbouring text elements.
        texts += std::string(n.node().text().get()) + "|";
    }
    // The labels carry the table's own values; the lines stand where they fall in the file.
    for (const char* mark : {"offset 100 ms", "consonant 50 ms", "pre-utterance 20 ms", "overlap 10 ms",
                             "blank 100 ms"}) {
        EXPECT_NE(texts.find(mark), std::string::npos) << mark << " in " << texts;
    }
}

TEST_F(SamplePicture, UnreadableFilesAreRefused) {
    SampleData d;
    EXPECT_FALSE(readSample((dir_ / "missing.stf").string(), &d));
    // Unlike the missing path above, this file exists and opens, so the refusal must come from its
    // contents.
    stf::File empty;  // a header and no chunk
    stf::write(empty, (dir_ / "empty.stf").string());
    EXPECT_FALSE(readSample((dir_ / "empty.stf").string(), &d));
}

}  // namespace
