#pragma once
// A picture being drawn: a cairo surface for shapes and images, with its text kept apart
// and drawn last, so that an SVG holds each text as a <text> element (readable and
// searchable) rather than as glyph outlines.

#include <cairo.h>

#include <string>
#include <vector>

#include "plot/palette.h"

namespace koeplot {

enum class ImageFormat { Png, Svg };

// Frees the font caches cairo and fontconfig keep for the process (so that leak checkers
// see a clean exit). Only when no canvas is alive.
void releaseFontCaches();

// The format named by the file name's extension (.png or .svg, any case); false for
// any other name.
bool imageFormatOf(const std::string& path, ImageFormat* format);

enum class Align { Left, Centre, Right };
enum class Font { Label, Lyric };  // Latin labels; lyrics (kana and Latin)

// Lyric for text holding characters from U+3000 up (kana, kanji), else Label.
Font fontFor(const std::string& utf8);

// Advance width of the text in pixels, measured without a canvas.
double textAdvance(const std::string& utf8, double sizePx, Font font = Font::Label);

// The text, or as much of it as fits `width` pixels followed by an ellipsis (cut between
// characters).
std::string fittedText(const std::string& utf8, double sizePx, double width);

class Canvas {
public:
    // A white picture of width x height pixels.
    Canvas(ImageFormat format, int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void setColour(Rgb c, double alpha = 1.0);
    // UTF-8 text of `sizePx` pixels with its baseline at y, aligned at x; `role`, when
    // given, becomes the SVG element's class ("lyric" for lyrics). `vertical` turns it a
    // quarter turn anticlockwise about (x, y).
    void text(double x, double y, const std::string& utf8, double sizePx, Rgb colour,
              Align align = Align::Left, Font font = Font::Label, const char* role = nullptr,
              bool vertical = false);
    // Advance width of the text in pixels.
    double textWidth(const std::string& utf8, double sizePx, Font font = Font::Label);

    // Draws the kept text and returns the pixels of a PNG canvas (null for SVG). The
    // canvas takes no further drawing.
    cairo_surface_t* finishImage();
    // Draws the kept text and encodes the picture (PNG or SVG bytes). False with a reason
    // when cairo failed.
    bool encode(std::string* bytes, std::string* error);

private:
    struct Text {
        double x, y, size;
        std::string utf8;
        Rgb colour;
        Align align;
        Font font;
        std::string role;
        bool vertical;
    };
    void drawTexts();
    std::string svgTexts() const;

    ImageFormat format_;
    int width_, height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::string svgBytes_;
    std::vector<Text> texts_;
    bool finished_ = false;
};

}  // namespace koeplot
