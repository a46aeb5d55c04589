/*
 * Draws the parts of a plot (axes, grids, value images, colour bars, frames) on a Canvas through
 * its cairo context. Lines and pixels are painted at once, while labels go through Canvas::text,
 * which only queues them; this is why labels can be added in the middle of a cairo path without
 * disturbing it. Time axis and time grid share one tick walker, so they agree wherever their
 * rectangles share left and right edges. The colour bar is painted by the same routine as the
 * value images, so equal limits give equal colours.
 */
#include "plot/axes.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "plot/palette.h"

namespace koeplot {
namespace {

constexpr double kMinTickSpacingPx = 70.0;  // room for a label such as "600.5"
const Rgb kNoData{0.9, 0.9, 0.9};

}  // namespace

std::string secondsLabel(double t, double step) {
    // As many decimals as the step has (0.05 s steps: two), so neighbours never read alike.
    int decimals = 0;
    // A step of 0.05 has -log10 of about 1.3, rounded up to 2 decimals. The 1e-9 keeps a step such
    // as 0.01, whose logarithm may land a hair above 2, from getting a third. Steps of 1 and more
    // keep 0 decimals.
    if (step > 0 && step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    decimals = decimals > 9 ? 9 : decimals;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
    return buf;
}

namespace {

// Calls at(t, step, x) for each seconds tick t of [fromSec, toSec] across `r`, x being the
// centre of its pixel column.
template <class At>
void forEachTimeTick(const Rect& r, double fromSec, double toSec, At at) {
    const double span = toSec - fromSec;
    // Written as a negation so that a NaN span returns too; the divisions below need a span above
    // 0.
    if (!(span > 0)) return;
    // Seconds per pixel times the smallest spacing gives the smallest usable step: 60 s over 700
    // px gives 6, which becomes 10.
    const double step = niceSecondsStep(kMinTickSpacingPx * span / r.width());
    // Ticks are whole multiples of the step, not offsets from fromSec: a view starting at 3.2 s
    // with a step of 1 has its first tick at 4.
    forEachTick(fromSec, toSec, step,
                [&](double t) { at(t, step, std::round(r.left + (t - fromSec) / span * r.width()) + 0.5); });
}

}  // namespace

double niceSecondsStep(double minimum) {
    static const double kLong[] = {60, 120, 300, 600, 1200, 3600};
    if (minimum < 60) return niceStep(minimum);
    for (double s : kLong) {
        if (s >= minimum) return s;
    }
    // Beyond an hour the step is rounded up to whole hours: 4000 s gives 7200.
    return 3600 * std::ceil(minimum / 3600);
}

double yOfLogFrequency(const Rect& r, double lowHz, double highHz, double hz) {
    // Equal frequency ratios take equal heights: from 100 to 10000 Hz, 1000 Hz lies halfway up.
    // The limits must be above 0 and differ. Subtracting from the bottom makes higher frequencies
    // lie higher, as y grows downwards.
    return r.bottom - std::log(hz / lowHz) / std::log(highHz / lowHz) * r.height();
}

void drawLogFrequencyTicks(Canvas& c, const Rect& r, double lowHz, double highHz) {
    cairo_t* cr = c.cr();
    cairo_save(cr);
    c.setColour(colour::kText);
    cairo_set_line_width(cr, 1);
    // Each tick only adds a segment to the current path; the single cairo_stroke after the loop
    // draws them all.
    for (double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        if (hz < lowHz || hz > highHz) continue;
        const double y = std::round(yOfLogFrequency(r, lowHz, highHz, hz)) + 0.5;
        if (y < r.top + 12) continue;  // leave room for the unit
        cairo_move_to(cr, r.left - 4, y);
        cairo_line_to(cr, r.left, y);
        char buf[16];
        // The listed values from 1000 up are whole thousands, so no decimals are lost: 2000 reads
        // "2k", 500 reads "500".
        std::snprintf(buf, sizeof buf, hz >= 1000 ? "%.0fk" : "%.0f", hz >= 1000 ? hz / 1000 : hz);
        c.text(r.left - 6, y + 4, buf, kLabelPx - 1, colour::kText, Align::Right);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    c.text(r.left - 6, r.top + 9, "Hz", kLabelPx - 1, colour::kText, Align::Right);
}

double niceStep(double minimum) {
    // p is the power of ten at or below the minimum. For 0.03 it is 0.01, and the loop passes 0.01
    // and 0.02 before returning 0.05.
    const double p = std::pow(10.0, std::floor(std::log10(minimum)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        // The tolerance lets a minimum that rounding pushed just above 0.2 still give 0.2 instead
        // of jumping to 0.5.
        if (m * p >= minimum * (1 - 1e-9)) return m * p;
    }
    return 10 * p;
}

void drawTimeGrid(Canvas& c, const Rect& grid, double fromSec, double toSec) {
    cairo_t* cr = c.cr();
    cairo_save(cr);
    c.setColour(colour::kGrid);
    cairo_set_line_width(cr, 1);
    forEachTimeTick(grid, fromSec, toSec, [&](double, double, double x) {
        cairo_move_to(cr, x, grid.top);
        cairo_line_to(cr, x, grid.bottom);
    });
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawTimeAxis(Canvas& c, const Rect& plot, double fromSec, double toSec) {
    cairo_t* cr = c.cr();
    cairo_save(cr);
    c.setColour(colour::kText);
    cairo_set_line_width(cr, 1);
    forEachTimeTick(plot, fromSec, toSec, [&](double t, double step, double x) {
        cairo_move_to(cr, x, plot.bottom);
        cairo_line_to(cr, x, plot.bottom + 5);
        // The label gets the step that placed the tick, so its decimals fit the spacing.
        c.text(x, plot.bottom + 18, secondsLabel(t, step), kLabelPx, colour::kText, Align::Centre);
    });
    cairo_stroke(cr);
    cairo_restore(cr);
    c.text(plot.right, plot.bottom + 34, "time (s)", kLabelPx, colour::kText, Align::Right);
}

void drawValueLine(Canvas& c, const Rect& r, double y, const char* label) {
    cairo_t* cr = c.cr();
    // A line one pixel wide centred on a half coordinate fills exactly one pixel row; on a whole
    // one it would smear over two.
    const double line = std::round(y) + 0.5;
    c.setColour(colour::kGrid);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, r.left, line);
    cairo_line_to(cr, r.right, line);
    cairo_stroke(cr);
    c.text(r.left - 6, line + 4, label, kLabelPx - 1, colour::kText, Align::Right);
}

// The values lie row after row, and the vector must hold at least rows × columns of them, as the
// size is not checked here. The image gets one pixel per value and is stretched to the rectangle
// by cairo.
void paintValueImage(Canvas& c, const Rect& r, const std::vector<float>& values, int rows, int columns,
                     double lowDb, double highDb) {
    if (rows <= 0 || columns <= 0) return;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows);
    // Cairo asks for a flush before its pixels are touched directly, and for
    // cairo_surface_mark_dirty afterwards.
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    if (data != nullptr) {
        for (int row = 0; row < rows; ++row) {
            // Row 0 of the values is the bottom of the picture.
            uint32_t* line = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(rows - 1 - row) * stride);
            for (int col = 0; col < columns; ++col) {
                const float v = values[static_cast<size_t>(row) * columns + col];
                // NaN is sorted out before the scale is applied. Otherwise the level becomes a
                // fraction of the range: -15 between -60 and 0 gives 0.75. The two limits must
                // differ.
                const Rgb p = std::isnan(v) ? kNoData : viridis((v - lowDb) / (highDb - lowDb));
                // An RGB24 pixel is one native 32-bit word with red in bits 16 to 23, green below
                // it and blue lowest. Adding 0.5 rounds the channel instead of cutting it off.
                line[col] = (static_cast<uint32_t>(p.r * 255 + 0.5) << 16) |
                            (static_cast<uint32_t>(p.g * 255 + 0.5) << 8) | static_cast<uint32_t>(p.b * 255 + 0.5);
            }
        }
    }
    cairo_surface_mark_dirty(img);
    cairo_t* cr = c.cr();
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    cairo_translate(cr, r.left, r.top);
    // After this, one user unit is one image pixel: 200 columns across 600 px are drawn 3 px wide
    // each.
    cairo_scale(cr, r.width() / columns, r.height() / rows);
    cairo_set_source_surface(cr, img, 0, 0);
    // Nearest neighbour: values are shown as they are, not blurred between pixels.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    // Drops only this function's reference; cairo keeps its own for as long as it needs the image.
    cairo_surface_destroy(img);
}

void drawColourBar(Canvas& c, const Rect& bar, double lowDb, double highDb, const std::string& title) {
    if (!std::isfinite(lowDb) || !std::isfinite(highDb) || !(highDb > lowDb)) {
        drawFrame(c, bar);
        c.text(bar.left - 2, bar.top - 6, title, kLabelPx - 1, colour::kText);
        return;
    }
    constexpr int kSteps = 64;
    std::vector<float> ramp(kSteps);
    // Each entry is the level at the middle of its step: from -64 to 0 dB the first is -63.5 and
    // the last -0.5.
    for (int k = 0; k < kSteps; ++k) ramp[k] = static_cast<float>(lowDb + (highDb - lowDb) * (k + 0.5) / kSteps);
    paintValueImage(c, bar, ramp, kSteps, 1, lowDb, highDb);
    drawFrame(c, bar);
    cairo_t* cr = c.cr();
    cairo_save(cr);
    c.setColour(colour::kText);
    cairo_set_line_width(cr, 1);
    // Labels fall on multiples of 20, not on the ends of the bar: -70 to 5 dB shows -60, -40, -20
    // and 0.
    forEachTick(lowDb, highDb, 20, [&](double db) {
        const double y = std::round(bar.bottom - (db - lowDb) / (highDb - lowDb) * bar.height()) + 0.5;
        cairo_move_to(cr, bar.right, y);
        cairo_line_to(cr, bar.right + 4, y);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.0f", db);
        c.text(bar.right + 6, y + 4, buf, kLabelPx - 1, colour::kText);
    });
    cairo_stroke(cr);
    cairo_restore(cr);
    c.text(bar.left - 2, bar.top - 6, title, kLabelPx - 1, colour::kText);
}

void drawFrame(Canvas& c, const Rect& r) {
    cairo_t* cr = c.cr();
    cairo_save(cr);
    c.setColour(colour::kText);
    cairo_set_line_width(cr, 1);
    // The outline runs through pixel centres inside the panel: left 10 and width 100 give a line
    // from 10.5 to 109.5, covering pixels 10 to 109.
    cairo_rectangle(cr, std::round(r.left) + 0.5, std::round(r.top) + 0.5, std::round(r.width()) - 1,
                    std::round(r.height()) - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace koeplot
