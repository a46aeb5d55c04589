/*
 * Holds one picture on a cairo surface, as pixels for PNG or as an SVG stream, and turns it into
 * file bytes. Shapes are drawn immediately through the context, but text is queued and added last,
 * so it lies above them. For PNG, cairo draws the queued text into the pixels; for SVG it is
 * written as real text elements inserted before the closing tag. Drawing and queuing therefore
 * have to be done before the picture is finished or encoded.
 */
#include "plot/canvas.h"

#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace koeplot {
namespace {

// Font families of the Debian packages fonts-dejavu-core and fonts-ipafont-gothic.
constexpr const char* kLabelFamily = "DejaVu Sans";
constexpr const char* kLyricFamily = "IPAGothic";
// The SVG names fallback families because the viewer looks fonts up on its own machine.
constexpr const char* kLabelSvgFamily = "DejaVu Sans, sans-serif";
constexpr const char* kLyricSvgFamily = "IPAGothic, Noto Sans CJK JP, sans-serif";

// Cairo hands over its output in pieces, possibly over many calls, so they are appended. The
// closure is the std::string that collects them: svgBytes_ for the SVG surface, the caller's
// string for PNG.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Changes the font state of the context, so callers wrap it in cairo_save and cairo_restore.
void selectFont(cairo_t* cr, Font font, double sizePx) {
    cairo_select_font_face(cr, font == Font::Lyric ? kLyricFamily : kLabelFamily,
                           CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, sizePx);
}

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') {
                    // Line breaks end up here too and become blanks. The cast to unsigned keeps
                    // UTF-8 bytes, which are negative where char is signed, out of this branch.
                    out += ' ';
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::string hexColour(Rgb c) {
    // Exactly "#", six digits and the terminating zero. The clamp below keeps each channel within
    // 0 to 255 and so within two digits: 0.9 gives 230, written e6.
    char buf[8];
    auto byte = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return buf;
}

double advanceWidth(cairo_t* cr, const std::string& utf8, double sizePx, Font font) {
    cairo_save(cr);
    selectFont(cr, font, sizePx);
    cairo_text_extents_t e;
    cairo_text_extents(cr, utf8.c_str(), &e);
    cairo_restore(cr);
    // The advance is the distance to where the next text would start, so blanks at the ends count,
    // unlike in the width of the inked area.
    return e.x_advance;
}

}  // namespace

// Call it only when no cairo object is alive any more. Cairo's caches hold fontconfig objects, so
// they are emptied before fontconfig itself is shut down.
void releaseFontCaches() {
    cairo_debug_reset_static_data();
    FcFini();
}

// One character in that range gives the whole string the lyric font. Continuation bytes lie in
// 0x80 to 0xBF and cannot match, so the bytes can be tested without decoding. "é" (C3 A9) stays a
// label, "か" (E3 81 8B) does not.
Font fontFor(const std::string& utf8) {
    for (char ch : utf8) {
        // Lead bytes of U+3000 and above: kana, kanji, full-width forms.
        if (static_cast<unsigned char>(ch) >= 0xE3 && static_cast<unsigned char>(ch) <= 0xF4) return Font::Lyric;
    }
    return Font::Label;
}

bool imageFormatOf(const std::string& path, ImageFormat* format) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "out.d/song" has no extension. On
    // failure *format is left as it was.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == "png") {
        *format = ImageFormat::Png;
    } else if (ext == "svg") {
        *format = ImageFormat::Svg;
    } else {
        return false;
    }
    return true;
}

std::string fittedText(const std::string& text, double sizePx, double width) {
    // Chosen once from the full text, so cutting off the only kana does not switch fonts halfway.
    // The ellipsis itself starts with byte E2 and would not ask for the lyric font.
    const Font font = fontFor(text);
    if (textAdvance(text, sizePx, font) <= width) return text;
    std::string cut = text;
    // Takes one whole character off per round and measures again with the ellipsis included. When
    // not even the ellipsis fits, the loop ends with an empty cut and the ellipsis is returned
    // alone, wider than asked.
    while (!cut.empty()) {
        // The last character: its continuation bytes, then its first byte.
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
        if (textAdvance(cut + "\u2026", sizePx, font) <= width) break;
    }
    return cut + "\u2026";
}

Canvas::Canvas(ImageFormat format, int width, int height) : format_(format), width_(width), height_(height) {
    if (format == ImageFormat::Png) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    } else {
        // Cairo writes into svgBytes_ for as long as the surface is open, so the string must stay
        // in place until the surface is finished.
        surface_ = cairo_svg_surface_create_for_stream(appendBytes, &svgBytes_, width, height);
        // The picture is laid out in pixels (--width); the SVG says so instead of points.
        cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_PX);
    }
    cr_ = cairo_create(surface_);
    // Without this the picture would start black as PNG and transparent as SVG.
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
}

Canvas::~Canvas() {
    // The context is already gone after an SVG encode. The surface is released here, while
    // svgBytes_ still exists, because an unfinished SVG surface writes its remaining output when
    // it closes.
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void Canvas::setColour(Rgb c, double alpha) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

void Canvas::text(double x, double y, const std::string& utf8, double sizePx, Rgb colour, Align align,
                  Font font, const char* role, bool vertical) {
    texts_.push_back({x, y, sizePx, utf8, colour, align, font, role != nullptr ? role : "", vertical});
}

// Measures on the canvas's own context, so for SVG it must be called before encode destroys that
// context.
double Canvas::textWidth(const std::string& utf8, double sizePx, Font font) {
    return advanceWidth(cr_, utf8, sizePx, font);
}

// Measures without a Canvas, on a throwaway surface of one pixel.
double textAdvance(const std::string& utf8, double sizePx, Font font) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const double w = advanceWidth(cr, utf8, sizePx, font);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return w;
}

void Canvas::drawTexts() {
    for (const Text& t : texts_) {
        cairo_save(cr_);
        selectFont(cr_, t.font, t.size);
        // The anchor becomes the origin before the rotation, so vertical text turns about its own
        // anchor; the other way round, the position itself would be rotated.
        cairo_translate(cr_, t.x, t.y);
        if (t.vertical) cairo_rotate(cr_, -1.5707963267948966);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, t.utf8.c_str(), &e);
        double dx = 0;
        // The shift runs along the baseline, so it works for vertical text too: an advance of 50
        // starts at -25 when centred and at -50 when aligned right.
        if (t.align == Align::Centre) dx = -e.x_advance / 2;
        if (t.align == Align::Right) dx = -e.x_advance;
        cairo_move_to(cr_, dx, 0);
        setColour(t.colour);
        cairo_show_text(cr_, t.utf8.c_str());
        cairo_restore(cr_);
    }
}

std::string Canvas::svgTexts() const {
    std::string out;
    char buf[256];
    for (const Text& t : texts_) {
        // Alignment is left to the viewer, whose font may be wider or narrower than the one
        // measured here.
        const char* anchor = t.align == Align::Centre ? "middle" : t.align == Align::Right ? "end" : "start";
        std::snprintf(buf, sizeof buf, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.1f\" text-anchor=\"%s\"", t.x,
                      t.y, t.size, anchor);
        out += buf;
        out += " font-family=\"";
        out += t.font == Font::Lyric ? kLyricSvgFamily : kLabelSvgFamily;
        out += "\" fill=\"";
        out += hexColour(t.colour);
        out += '"';
        if (!t.role.empty()) {
            out += " class=\"";
            out += t.role;
            out += '"';
        }
        if (t.vertical) {
            // Turns the text about its own anchor, matching the translate and rotate of drawTexts.
            std::snprintf(buf, sizeof buf, " transform=\"rotate(-90 %.2f %.2f)\"", t.x, t.y);
            out += buf;
        }
        out += '>';
        out += xmlEscaped(t.utf8);
        out += "</text>\n";
    }
    return out;
}

cairo_surface_t* Canvas::finishImage() {
    if (format_ != ImageFormat::Png) return nullptr;
    // The flag keeps the texts from being drawn twice when this is called again or encode follows.
    // Text queued after the first call no longer appears. The returned surface still belongs to
    // the Canvas.
    if (!finished_) {
        drawTexts();
        cairo_surface_flush(surface_);
        finished_ = true;
    }
    return surface_;
}

bool Canvas::encode(std::string* bytes, std::string* error) {
    if (format_ == ImageFormat::Png) {
        finishImage();
        // appendBytes only adds to the string, so old content has to go first.
        bytes->clear();
        const cairo_status_t s = cairo_surface_write_to_png_stream(surface_, appendBytes, bytes);
        if (s != CAIRO_STATUS_SUCCESS) {
            *error = cairo_status_to_string(s);
            return false;
        }
        return true;
    }
    // The context is released and the surface finished before svgBytes_ is read, because only
    // finishing makes cairo write the rest of the document with its closing tag. Nothing can be
    // drawn afterwards.
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    const cairo_status_t s = cairo_surface_status(surface_);
    if (s != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(s);
        return false;
    }
    // The last closing tag is that of the document itself. Later SVG elements paint over earlier
    // ones, so texts inserted just before it end up on top.
    const size_t end = svgBytes_.rfind("</svg>");
    if (end == std::string::npos) {
        *error = "the SVG surface wrote no document";
        return false;
    }
    *bytes = svgBytes_.substr(0, end) + svgTexts() + svgBytes_.substr(end);
    return true;
}

}  // namespace koeplot
