/*
 * Turns one analysis file into a picture of three stacked panels on a shared time axis: F0 on top,
 * then the spectral envelope, then the aperiodicity. Reading copies the engine's data into a plain
 * SampleData, so nothing of the engine is needed afterwards. The layout is computed from that data
 * and the requested width, and the canvas must have the layout's size before drawing begins.
 * Drawing takes its horizontal scale from the longest chunk, so shorter chunks end before the
 * right edge.
 */
#include "plot/sample_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/palette.h"
#include "straight/analysis_file.h"
#include "straight/records.h"

namespace koeplot {
namespace {

constexpr double kLeftMargin = 64;
constexpr double kRightMargin = 84;     // colour bars and their labels
constexpr double kTopMargin = 36;       // the title
constexpr double kMarkLane = 14;        // one row of timing-mark labels
constexpr double kF0Height = 170;
constexpr double kImageHeight = 200;
constexpr double kGap = 24;
constexpr double kAxisHeight = 44;
constexpr double kEnvelopeRangeDb = 80;  // shown below the envelope's top level
constexpr double kApLowDb = -60;         // aperiodicity shown from here up to 0 dB (all noise)
constexpr double kLowHz = 50;            // bottom of the frequency axes
// 20 log10(1e-10) is -200 dB, the lowest level the envelope can hold; drawSample starts its search
// for the top there.
constexpr double kTinyAmplitude = 1e-10; // floor of the envelope before taking the log

// Position and label are kept apart because most of the table's values are relative: the line
// needs the absolute time, while the label shows the number found in oto.ini.
struct Mark {
    const char* name;
    double ms;       // where the mark is drawn: ms from the start of the sample
    double tableMs;  // the table's own value, which the label shows
    Rgb colour;
    double dash;  // dash length in pixels; 0 for a solid line
};

std::vector<Mark> marksOf(const OtoEntry& e, double seconds) {
    return {
        {"offset", static_cast<double>(e.offset), static_cast<double>(e.offset), colour::kBlue, 0},
        {"consonant", static_cast<double>(e.offset) + e.consonant, static_cast<double>(e.consonant), colour::kOrange, 6},
        {"pre-utterance", static_cast<double>(e.offset) + e.preUtterance, static_cast<double>(e.preUtterance),
         colour::kVermillion, 0},
        {"overlap", static_cast<double>(e.offset) + e.overlap, static_cast<double>(e.overlap), colour::kBluishGreen, 3},
        {"blank", seconds * 1000.0 - e.blank, static_cast<double>(e.blank), colour::kReddishPurple, 6},
    };
}

// The values of a frames x count matrix resampled to the panel's pixels: column c shows
// the frame under its centre, row r the bin or band (spread evenly over 0 .. nyquist)
// nearest its frequency on the log axis from kLowHz to nyquist.
std::vector<float> imageOf(const std::vector<float>& values, int count, double shiftMs, double seconds,
                           double nyquist, int columns, int rows) {
    // Pixels start as NaN and keep it where the matrix has no frame.
    std::vector<float> out(static_cast<size_t>(columns) * rows, std::nanf(""));
    const size_t frames = count > 0 ? values.size() / count : 0;
    for (int c = 0; c < columns; ++c) {
        // Takes the time at the column's centre: with 1000 columns over 2 s, column 499 lies at
        // 999 ms, which is frame 199 at a 5 ms shift.
        const double ms = (c + 0.5) / columns * seconds * 1000.0;
        const long frame = static_cast<long>(ms / shiftMs);
        // The panel spans the longest chunk, so columns beyond the end of a shorter one are
        // skipped rather than read out of bounds.
        if (frame < 0 || static_cast<size_t>(frame) >= frames) continue;
        for (int r = 0; r < rows; ++r) {
            // Row 0 is the lowest frequency. Equal steps in r multiply the frequency by an equal
            // factor: with a nyquist of 22050 Hz the middle of the panel is 50 * sqrt(441) = 1050
            // Hz.
            const double hz = kLowHz * std::pow(nyquist / kLowHz, (r + 0.5) / rows);
            // Index 0 stands for 0 Hz and count - 1 for nyquist, so 1050 Hz of 22050 with 513 bins
            // gives 24.4, hence bin 24.
            const long k = std::lround(hz / nyquist * (count - 1));
            out[static_cast<size_t>(r) * columns + c] = values[static_cast<size_t>(frame) * count + k];
        }
    }
    return out;
}

void drawF0(Canvas& c, const SampleLayout& l, const SampleData& d) {
    cairo_t* cr = c.cr();
    const double step = niceStep((l.f0High - l.f0Low) / 4);
    forEachTick(l.f0Low, l.f0High, step, [&](double hz) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.0f", hz);
        drawValueLine(c, l.f0, l.yOfF0(hz), buf);
    });
    c.text(l.f0.left - 6, l.f0.top + 4, "Hz", kLabelPx - 1, colour::kText, Align::Right);
    cairo_save(cr);
    cairo_rectangle(cr, l.f0.left, l.f0.top, l.f0.width(), l.f0.height());
    // Keeps the contour inside the panel until cairo_restore; cairo_clip also consumes the
    // rectangle, so it is not stroked with the curve.
    cairo_clip(cr);
    cairo_new_path(cr);
    // True while a voiced stretch is being drawn. An unvoiced or non-finite value ends the
    // stretch, so the next voiced one starts with a move and no line bridges the gap.
    bool open = false;
    for (size_t k = 0; k < d.f0.size(); ++k) {
        const double hz = d.f0[k];
        if (!(hz > 0) || !std::isfinite(hz)) {
            open = false;
            continue;
        }
        // Each value is placed at the middle of its frame: value 100 at a 1 ms shift is drawn at
        // 100.5 ms.
        const double x = l.xOfSecond((k + 0.5) * d.f0ShiftMs / 1000.0);
        if (open) {
            cairo_line_to(cr, x, l.yOfF0(hz));
        } else {
            cairo_move_to(cr, x, l.yOfF0(hz));
            open = true;
        }
    }
    c.setColour(colour::kVermillion);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
    drawFrame(c, l.f0);
    c.text(l.f0.left + 4, l.f0.top + 13, d.f0.empty() ? "F0: no F0 chunk" : "F0 (0 = unvoiced, not drawn)",
           kLabelPx - 1, colour::kText);
}

// Paints one matrix as a colour image with log-frequency ticks and a colour bar. Without data the
// image is left out, but the ticks, frame, bar and label are still drawn, so the picture keeps its
// shape.
void drawImagePanel(Canvas& c, const Rect& r, const std::vector<float>& values, int count, double shiftMs,
                    double seconds, double nyquist, double lowDb, double highDb, const std::string& name,
                    const std::string& unit) {
    // The value grid has one cell per pixel of the panel, rounded to whole pixels.
    const int columns = static_cast<int>(std::round(r.width()));
    const int rows = static_cast<int>(std::round(r.height()));
    if (count > 0 && !values.empty()) {
        paintValueImage(c, r, imageOf(values, count, shiftMs, seconds, nyquist, columns, rows), rows, columns, lowDb, highDb);
    }
    drawLogFrequencyTicks(c, r, kLowHz, nyquist);
    drawFrame(c, r);
    drawColourBar(c, {r.right + 14, r.top + 16, r.right + 26, r.bottom}, lowDb, highDb, unit);
    const std::string label = count > 0 ? name : name + ": no chunk";
    cairo_t* cr = c.cr();
    // A nearly opaque white box, sized from the measured text, keeps the label readable over the
    // image.
    c.setColour(colour::kWhite, 0.85);
    cairo_rectangle(cr, r.left + 1, r.top + 1, c.textWidth(label, kLabelPx - 1) + 8, 18);
    cairo_fill(cr);
    c.text(r.left + 4, r.top + 14, label, kLabelPx - 1, colour::kText);
}

void drawMarks(Canvas& c, const SampleLayout& l, const OtoEntry& e) {
    cairo_t* cr = c.cr();
    const std::vector<Mark> marks = marksOf(e, l.seconds);
    for (size_t k = 0; k < marks.size(); ++k) {
        const Mark& m = marks[k];
        const double x = std::round(l.xOfSecond(m.ms / 1000.0)) + 0.5;
        // Each mark has its own lane so that labels of close marks do not overlap: of five, the
        // first sits 4 * 14 + 4 = 60 pixels above the F0 panel and the last 4.
        const double laneY = l.f0.top - (marks.size() - k - 1) * kMarkLane - 4;
        // The save and restore keep one mark's dash pattern from carrying over to the next solid
        // line.
        cairo_save(cr);
        c.setColour(m.colour);
        cairo_set_line_width(cr, 1.6);
        if (m.dash > 0) cairo_set_dash(cr, &m.dash, 1, 0);
        cairo_move_to(cr, x, laneY - 8);
        cairo_line_to(cr, x, l.aperiodicity.bottom);
        cairo_stroke(cr);
        cairo_restore(cr);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %.0f ms", m.name, m.tableMs);
        // Near the right edge the label moves to the left of its line, where it has room.
        const bool leftOfLine = x > l.f0.right - 110;
        c.text(leftOfLine ? x - 4 : x + 4, laneY, buf, kLabelPx - 1, m.colour, leftOfLine ? Align::Right : Align::Left);
    }
}

}  // namespace

// Compares durations in ms: 600 F0 values at 1 ms outlast 100 spectrogram frames at 5 ms, giving
// 0.6 s. The 1 ms minimum keeps xOfSecond from dividing by zero.
double SampleData::seconds() const {
    const double a = f0.size() * f0ShiftMs;
    const double b = apFrames() * f0ShiftMs;
    const double s = specFrames() * specShiftMs;
    return std::max({a, b, s, 1.0}) / 1000.0;
}

bool readSample(const std::string& path, SampleData* out) {
    StraightConfigParams params;
    straightInitConfigParams(&params, kParamsVersion, kEngine2000);
    StraightConfig* config = straightConfigInitialize(&params);
    if (config == nullptr) return false;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    loadAnalysisFile(path.c_str(), config, &source, &specgram);
    bool ok = source != nullptr && specgram != nullptr;
    if (ok) {
        SampleData& d = *out;
        d.samplingFrequency = config->params.samplingFrequency;
        d.f0ShiftMs = config->params.f0ShiftMs;
        d.specShiftMs = config->params.frameShiftMs;
        if (source->f0Slots != nullptr && source->f0Slots[0] != nullptr) {
            const DoubleVector* v = source->f0Slots[0];
            d.f0.assign(v->data, v->data + v->length);
        }
        // Empty matrices are skipped so that apBands stays 0, which the rest of the code takes as
        // "no chunk". These values are copied as they are, while the spectrogram below is
        // converted to dB.
        if (const DoubleMatrix* m = source->ap; m != nullptr && m->rows > 0 && m->cols > 0) {
            d.apBands = static_cast<int>(m->cols);
            d.apDb.reserve(static_cast<size_t>(m->rows * m->cols));
            for (long r = 0; r < m->rows; ++r) d.apDb.insert(d.apDb.end(), m->data[r], m->data[r] + m->cols);
        }
        if (const DoubleMatrix* m = specgram->specgram; m != nullptr && m->rows > 0 && m->cols > 0) {
            d.specBins = static_cast<int>(m->cols);
            d.specDb.resize(static_cast<size_t>(m->rows * m->cols));
            for (long r = 0; r < m->rows; ++r) {
                for (long k = 0; k < m->cols; ++k) {
                    // An amplitude of 1 becomes 0 dB and 0.1 becomes -20; the floor keeps a zero
                    // from giving minus infinity.
                    d.specDb[r * m->cols + k] =
                        static_cast<float>(20.0 * std::log10(std::max(std::fabs(m->data[r][k]), kTinyAmplitude)));
                }
            }
        }
        ok = !d.f0.empty() || d.apBands > 0 || d.specBins > 0;
    }
    // Everything needed has been copied into *out, and every path past the config check comes
    // through here, so the three objects are released on success and failure alike.
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    straightConfigFree(config);
    return ok;
}

SampleLayout layOutSample(const SampleData& d, int width) {
    SampleLayout l;
    l.width = width;
    l.seconds = d.seconds();
    // Reserves the title and five label lanes, one for each entry of marksOf, whether or not marks
    // are drawn: 36 + 70 + 6 = 112.
    const double top = kTopMargin + 5 * kMarkLane + 6;
    const double right = width - kRightMargin;
    l.f0 = {kLeftMargin, top, right, top + kF0Height};
    l.envelope = {kLeftMargin, l.f0.bottom + kGap, right, l.f0.bottom + kGap + kImageHeight};
    l.aperiodicity = {kLeftMargin, l.envelope.bottom + kGap, right, l.envelope.bottom + kGap + kImageHeight};
    // Independent of the data and the width: 112 + 170 + 24 + 200 + 24 + 200 + 44 = 774 pixels.
    l.height = static_cast<int>(l.aperiodicity.bottom + kAxisHeight);
    double low = 1e300, high = 0;
    for (double hz : d.f0) {
        if (hz > 0 && std::isfinite(hz)) {
            low = std::min(low, hz);
            high = std::max(high, hz);
        }
    }
    // No voiced value was found, so low still holds its starting value; a plain 0 .. 500 Hz axis
    // is prepared instead.
    if (high <= 0) {
        low = 0;
        high = 500;
    }
    // Leaves 15 % of room on both sides and rounds outwards to 10 Hz: 210 .. 300 Hz gives 170 ..
    // 350.
    l.f0Low = std::max(0.0, std::floor(low * 0.85 / 10) * 10);
    l.f0High = std::ceil(high * 1.15 / 10) * 10;
    // A steady low pitch would make a very narrow axis: 50 Hz alone gives 40 .. 60, widened here
    // to 40 .. 80.
    if (l.f0High - l.f0Low < 40) l.f0High = l.f0Low + 40;
    return l;
}

// Order decides what covers what: the time grid goes under the contour, and the mark lines go over
// the finished panels.
void drawSample(Canvas& c, const SampleLayout& l, const SampleData& d, const OtoEntry* marks,
                const std::string& title) {
    char info[128];
    std::snprintf(info, sizeof info, "  (%.0f Hz, %.3f s)", d.samplingFrequency, l.seconds);
    const std::string heading = fittedText(title + info, kTitlePx, l.f0.width());
    // The font is chosen from the shortened heading, the text actually drawn.
    c.text(kLeftMargin, 20, heading, kTitlePx, colour::kBlack, Align::Left, fontFor(heading));
    const double nyquist = d.samplingFrequency > 0 ? d.samplingFrequency / 2 : 22050;
    drawTimeGrid(c, l.f0, 0, l.seconds);
    drawF0(c, l, d);
    float top = -200;
    // Levels that are not finite (a chunk whose weight is 0 reads as infinite) show at the
    // colour of the top, and leave the scale to the finite ones.
    for (float v : d.specDb) {
        if (std::isfinite(v)) top = std::max(top, v);
    }
    // Rounds the loudest finite level up to a multiple of 10: 47.3 dB gives a scale of -30 .. 50.
    const double envTop = std::ceil(top / 10.0) * 10.0;
    drawImagePanel(c, l.envelope, d.specDb, d.specBins, d.specShiftMs, l.seconds, nyquist, envTop - kEnvelopeRangeDb,
                   envTop, "spectral envelope", "dB");
    drawImagePanel(c, l.aperiodicity, d.apDb, d.apBands, d.f0ShiftMs, l.seconds, nyquist, kApLowDb, 0,
                   "aperiodicity (0 dB = noise)", "dB");
    if (marks != nullptr) drawMarks(c, l, *marks);
    drawTimeAxis(c, l.aperiodicity, 0, l.seconds);
}

}  // namespace koeplot
