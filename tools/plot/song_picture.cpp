/*
 * Lays out and paints the picture of a song with cairo. layOutSong turns the curves into a
 * SongLayout, which fixes the panels, the axis ranges, the key's place and the picture's height;
 * drawSong then paints from that layout and works out no sizes of its own for the panels. Both
 * must be given the same curves, and a spectrogram may be drawn only if the layout reserved its
 * panel. Notes are passed around as pointers into the curves, so the curves must outlive each
 * call.
 */
#include "plot/song_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "plot/palette.h"

namespace koeplot {
namespace {

constexpr double kLeftMargin = 64;     // note names and gain labels
constexpr double kRightPlain = 24;
constexpr double kRightLegend = 84;    // the colour bar and its labels
constexpr double kTopMargin = 50;      // title and bar numbers
constexpr double kTitleY = 20;         // baseline of the title
constexpr double kKeyRow = 18;         // a row of the key below the title
// drawKey writes its marks with the literal offsets 24 and 6 to the left of the label, so a new
// value here needs new offsets there.
constexpr double kKeySwatch = 24;      // a key mark and its gap before the label
constexpr double kKeyGap = 16;         // between key entries
constexpr double kKeyEdge = 8;         // least distance of the key from the picture's edges
constexpr double kGap = 14;
constexpr double kLoudnessHeight = 84;
constexpr double kSpectrumHeight = 220;
constexpr double kAxisHeight = 44;     // tick labels and axis title
constexpr double kCaptionLine = 17;
// layOutSong reserves caption lines with this limit and drawSong stops at it, so both have to use
// the same constant or the text would run out of the picture.
constexpr size_t kMaxCaptionNotes = 8;
constexpr double kSemitonePx = 14;     // preferred height of a note row
constexpr double kMinRollHeight = 170;
constexpr double kMaxRollHeight = 440;
constexpr double kLyricPx = 13;
// The spectrogram's scale, dBFS: a fixed floor, so that digital silence is drawn in the
// floor's colour instead of being stretched up to the brightest. A 16-bit file's samples
// span 96 dB; the floor lies 24 dB below, where every sound such a file holds shows.
constexpr double kFloorDb = -120;
constexpr double kFullScaleDb = 0;

const Rgb kHatch{0.25, 0.25, 0.25};

const char* const kNoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

bool isBlackKey(int note) {
    // The second addition brings negative notes into 0 to 11: -1 % 12 is -1 in C++, which becomes
    // 11, a white key.
    const int k = ((note % 12) + 12) % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

std::string noteName(int note) {
    char buf[16];
    // The octave is numbered so that 60 is C4: 69 has remainder 9 and 69 / 12 - 1 = 4, which gives
    // A4.
    std::snprintf(buf, sizeof buf, "%s%d", kNoteNames[((note % 12) + 12) % 12], note / 12 - 1);
    return buf;
}

double secondsOfFrame(const SongCurves& c, double frame) { return frame * c.framePeriodMs / 1000.0; }

std::vector<const PlotNote*> notesInRange(const SongCurves& c, double fromSec, double toSec) {
    std::vector<const PlotNote*> out;
    for (const PlotNote& n : c.notes) {
        // Overlap is enough, and touching is not: a note that ends exactly at fromSec or starts
        // exactly at toSec is left out. The order of the curves' notes is kept, which drawNotes
        // needs for its lyrics.
        if (secondsOfFrame(c, n.endFrame) > fromSec && secondsOfFrame(c, n.startFrame) < toSec) out.push_back(&n);
    }
    return out;
}

size_t silentCount(const std::vector<const PlotNote*>& notes) {
    return static_cast<size_t>(std::count_if(notes.begin(), notes.end(), [](const PlotNote* n) { return n->silent; }));
}

// Per pixel column of `r`, the smallest and largest finite value of the frames in it.
struct ColumnRange {
    // Both values mean something only while any is true; a column without a finite value keeps 0,
    // 0.
    float low, high;
    bool any;
};
std::vector<ColumnRange> columnRanges(const SongCurves& c, const std::vector<float>& v, const SongLayout& l) {
    const int columns = std::max(1, static_cast<int>(std::round(l.roll.width())));
    std::vector<ColumnRange> out(columns, {0, 0, false});
    const double framesPerSecond = 1000.0 / c.framePeriodMs;
    for (size_t k = 0; k < v.size(); ++k) {
        if (std::isnan(v[k])) continue;
        // The middle of the frame decides its column. With 1 ms frames from frame 0 and 1000
        // columns over 10 s, frame 500 lies at 0.5005 s and falls into column 50.
        const double sec = (c.firstFrame + static_cast<double>(k) + 0.5) / framesPerSecond;
        const int col = static_cast<int>((sec - l.fromSec) / (l.toSec - l.fromSec) * columns);
        if (col < 0 || col >= columns) continue;
        ColumnRange& r = out[col];
        if (!r.any) {
            r = {v[k], v[k], true};
        } else {
            r.low = std::min(r.low, v[k]);
            r.high = std::max(r.high, v[k]);
        }
    }
    return out;
}

// The curve as a path: frame by frame when frames are wider than a pixel, otherwise one
// vertical stroke per column from its lowest to its highest value; gaps (NaN) break it.
template <typename Y>
void pathOfCurve(cairo_t* cr, const SongCurves& c, const std::vector<float>& v, const SongLayout& l, Y y) {
    // Chooses between the two ways of drawing. 10 s of 1 ms frames over a roll 500 px wide are 20
    // frames per pixel, so columns are used; 0.25 s over the same width is 0.5, so each frame
    // becomes a point.
    const double framesPerPixel = (l.toSec - l.fromSec) * 1000.0 / c.framePeriodMs / l.roll.width();
    if (framesPerPixel <= 1.0) {
        bool open = false;
        for (size_t k = 0; k < v.size(); ++k) {
            if (std::isnan(v[k])) {
                open = false;
                continue;
            }
            const double x = l.xOfSecond(secondsOfFrame(c, c.firstFrame + static_cast<double>(k) + 0.5));
            if (open) {
                cairo_line_to(cr, x, y(v[k]));
            } else {
                cairo_move_to(cr, x, y(v[k]));
                open = true;
            }
        }
        return;
    }
    const std::vector<ColumnRange> cols = columnRanges(c, v, l);
    bool open = false;
    double lastY = 0;
    for (size_t col = 0; col < cols.size(); ++col) {
        if (!cols[col].any) {
            open = false;
            continue;
        }
        const double x = l.roll.left + col + 0.5;
        double a = y(cols[col].low), b = y(cols[col].high);
        // Start the stroke at whichever end is nearer to where the last one stopped, so that the
        // joining line stays short. With low at y = 100, high at y = 80 and lastY = 82, the ends
        // are swapped and the stroke runs from 80 to 100.
        if (open && std::fabs(lastY - b) < std::fabs(lastY - a)) std::swap(a, b);
        if (open) {
            cairo_line_to(cr, x, a);
        } else {
            cairo_move_to(cr, x, a);
        }
        cairo_line_to(cr, x, b);
        lastY = b;
        open = true;
    }
}

// The bars the song records (koe-import writes the score's, with its meter and tempo
// changes folded into the clocks); a song without that record gets none, only the time
// axis in seconds, since its bars are not known.
void drawBars(Canvas& c, const SongLayout& l, const SongCurves& curves, const Rect& grid) {
    // The tempo is a divisor below, so zero, negative and NaN values all end here.
    if (!(curves.tempo > 0) || curves.bars.empty()) return;
    // A line at least 6 px after the last one drawn, a label 34 px after the last label.
    constexpr double kLineGapPx = 6, kLabelGapPx = 34;
    // Far enough left that the first bar in range passes both distance tests.
    double lastLine = -1e9, lastLabel = -1e9;
    cairo_t* cr = c.cr();
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    for (const auto& [clock, number] : curves.bars) {
        // A beat is 480 ticks, so a tick lasts 60 / (480 * tempo) = 1 / (8 * tempo) seconds. At
        // tempo 120, clock 960 gives 960 / 960 = 1 s, which is two beats.
        const double sec = clock / (8.0 * curves.tempo);
        if (sec < l.fromSec - 1e-9 || sec > l.toSec + 1e-9) continue;
        // The half pixel puts a line of width 1 on a single pixel column; on a whole coordinate
        // cairo would spread it over two.
        const double x = std::round(l.xOfSecond(sec)) + 0.5;
        // Skipping here also skips the label, so a number never stands without its line. A bar
        // whose clock runs backwards gives a negative distance and is dropped as well.
        if (x - lastLine < kLineGapPx) continue;
        lastLine = x;
        c.setColour(colour::kGrid);
        cairo_move_to(cr, x, grid.top);
        cairo_line_to(cr, x, grid.bottom);
        cairo_stroke(cr);
        if (x - lastLabel >= kLabelGapPx) {
            c.text(x + 3, l.roll.top - 5, number, kLabelPx - 1, colour::kText);
            lastLabel = x;
        }
    }
    cairo_restore(cr);
    c.text(l.roll.left - 6, l.roll.top - 5, "bar", kLabelPx - 1, colour::kText, Align::Right);
}

void drawRollBackground(Canvas& c, const SongLayout& l) {
    cairo_t* cr = c.cr();
    const double rowPx = l.roll.height() / (l.highNote - l.lowNote);
    // Rows of 11 px or more have room for the name of each white key, rows of 5 px or more for the
    // even ones (C, D and E), and lower rows for C alone. A roll of 440 px over 60 notes has rows
    // of 7.3 px and takes the middle case.
    const int labelEvery = rowPx >= 11 ? 1 : rowPx >= 5 ? 2 : 12;
    // The layout's limits end in .5, so rounding inwards visits the whole rows: 53.5 to 66.5 gives
    // notes 54 to 66.
    for (int note = static_cast<int>(std::ceil(l.lowNote)); note <= static_cast<int>(l.highNote); ++note) {
        const double y = l.yOfNote(note);
        if (isBlackKey(note)) {
            c.setColour(colour::kShade);
            cairo_rectangle(cr, l.roll.left, y - rowPx / 2, l.roll.width(), rowPx);
            cairo_fill(cr);
        }
        if (note % 12 == 0) {
            c.setColour(colour::kGrid);
            cairo_set_line_width(cr, 1);
            // The octave line runs along the lower edge of C's row, between B and C, and not
            // through the row's middle.
            cairo_move_to(cr, l.roll.left, std::round(y + rowPx / 2) + 0.5);
            cairo_line_to(cr, l.roll.right, std::round(y + rowPx / 2) + 0.5);
            cairo_stroke(cr);
        }
        const bool label = labelEvery == 12 ? note % 12 == 0 : (note % labelEvery == 0 && !isBlackKey(note)) || note % 12 == 0;
        if (label && y > l.roll.top + 4 && y < l.roll.bottom - 2) {
            c.text(l.roll.left - 6, y + 4, noteName(note), kLabelPx - 1, colour::kText, Align::Right);
        }
    }
}

void hatch(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    // cairo_clip uses up the rectangle's path, so the stroke below draws the slanted lines alone.
    // The clip cuts them to the box, and cairo_restore lifts it again.
    cairo_clip(cr);
    const double h = y1 - y0;
    // Each line rises by h while moving right by h, so the first has to start h left of the box to
    // cover its upper left corner.
    for (double x = x0 - h; x < x1; x += 5) {
        cairo_move_to(cr, x, y1);
        cairo_line_to(cr, x + h, y0);
    }
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawNotes(Canvas& c, const SongLayout& l, const SongCurves& curves, const std::vector<const PlotNote*>& notes) {
    cairo_t* cr = c.cr();
    const double rowPx = std::max(3.0, l.roll.height() / (l.highNote - l.lowNote));
    // Works because notes come in clock order, so one end position per row is enough to tell
    // whether the next lyric would run into the last.
    std::map<int, double> lyricEnd;  // per note row, where the last lyric drawn ends
    cairo_save(cr);
    cairo_rectangle(cr, l.roll.left, l.roll.top, l.roll.width(), l.roll.height());
    cairo_clip(cr);
    for (const PlotNote* n : notes) {
        // Cut to the roll, so a note that began before fromSec has its box and its lyric start at
        // the left edge.
        const double x0 = std::max(l.roll.left, l.xOfSecond(secondsOfFrame(curves, n->startFrame)));
        const double x1 = std::min(l.roll.right, l.xOfSecond(secondsOfFrame(curves, n->endFrame)));
        const double yc = l.yOfNote(n->noteNumber);
        const double y0 = yc - rowPx / 2, y1 = yc + rowPx / 2;
        if (n->silent) {
            c.setColour(kHatch);
            hatch(cr, x0, y0, x1, y1);
            // Inset by half a pixel so that the outline is sharp and stays within the row. The
            // lower limit of 1 px keeps very short notes visible.
            cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, std::max(1.0, x1 - x0 - 1), rowPx - 1);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        } else {
            c.setColour(colour::kSkyBlue, 0.55);
            cairo_rectangle(cr, x0, y0, x1 - x0, rowPx);
            cairo_fill(cr);
            c.setColour(colour::kBlue);
            cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, std::max(1.0, x1 - x0 - 1), rowPx - 1);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        // The note-on: where the beat falls, after the pre-utterance.
        const double on = l.xOfSecond(curves.tempo > 0 ? n->clock * 1000.0 / (8.0 * curves.tempo) / 1000.0 : 0);
        // The tick is left out when the note-on is outside the visible part of the note. x0 is
        // already cut to the roll, so a beat before fromSec gets no tick.
        if (on > x0 && on < x1) {
            c.setColour(colour::kBlue);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, on, y0 - 3);
            cairo_line_to(cr, on, y0);
            cairo_stroke(cr);
        }
        const Font font = fontFor(n->lyric);
        const double w = c.textWidth(n->lyric, kLyricPx, font);
        auto it = lyricEnd.find(n->noteNumber);
        // The lyric stands above its box, so it needs 3 px after the previous lyric in the same
        // row and enough height below the roll's top. One that is left out does not move the row's
        // end position.
        if (!n->lyric.empty() && (it == lyricEnd.end() || x0 >= it->second + 3) && y0 - 3 > l.roll.top + kLyricPx) {
            c.text(x0 + 1, y0 - 4, n->lyric, kLyricPx, colour::kBlack, Align::Left, font, "lyric");
            lyricEnd[n->noteNumber] = x0 + 1 + w;
        }
    }
    cairo_restore(cr);
}

void drawPitch(Canvas& c, const SongLayout& l, const SongCurves& curves) {
    cairo_t* cr = c.cr();
    cairo_save(cr);
    cairo_rectangle(cr, l.roll.left, l.roll.top, l.roll.width(), l.roll.height());
    cairo_clip(cr);
    // Drops a path or current point left by earlier drawing, which would otherwise be stroked
    // together with the curve.
    cairo_new_path(cr);
    pathOfCurve(cr, curves, curves.pitch, l, [&](double note) { return l.yOfNote(note); });
    c.setColour(colour::kVermillion);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawLoudness(Canvas& c, const SongLayout& l, const SongCurves& curves) {
    cairo_t* cr = c.cr();
    forEachTick(0, l.gainMax, l.gainMax > 2 ? 1.0 : 0.5, [&](double g) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", g);
        drawValueLine(c, l.loudness, l.yOfGain(g), buf);
    });
    // Silence is drawn as gain 0, so the strip shows where sound is.
    std::vector<float> shown(curves.gain);
    // pathOfCurve breaks only at NaN, so these zeros draw an unbroken line along the strip's
    // bottom. Pitch and gain are indexed together and must have the same length.
    for (size_t k = 0; k < shown.size(); ++k) {
        if (std::isnan(curves.pitch[k])) shown[k] = 0;
    }
    cairo_save(cr);
    cairo_rectangle(cr, l.loudness.left, l.loudness.top, l.loudness.width(), l.loudness.height());
    cairo_clip(cr);
    cairo_new_path(cr);
    // A negative gain would fall below the strip; it is drawn on the zero line instead.
    pathOfCurve(cr, curves, shown, l, [&](double g) { return l.yOfGain(std::max(0.0, g)); });
    c.setColour(colour::kBluishGreen);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    cairo_restore(cr);
    c.text(l.loudness.left + 4, l.loudness.top + 13, "loudness (gain)", kLabelPx - 1, colour::kText);
}

void drawSpectrogram(Canvas& c, const SongLayout& l, const Spectrogram& s) {
    // The image goes first, because it fills the panel and would cover ticks or frame drawn before
    // it.
    paintValueImage(c, l.spectrum, s.db, s.rows, s.columns, kFloorDb, kFullScaleDb);
    drawLogFrequencyTicks(c, l.spectrum, s.lowHz, s.highHz);
    const Rect bar{l.spectrum.right + 14, l.spectrum.top + 16, l.spectrum.right + 26, l.spectrum.bottom};
    drawColourBar(c, bar, kFloorDb, kFullScaleDb, "dBFS");
    drawFrame(c, l.spectrum);
}

const char* const kKeyLabels[] = {"sung pitch", "note (tick: note-on)", "silent note"};

// The key of the roll's marks: its labels start at keyX, their baselines at keyY + 4.
void drawKey(Canvas& c, const SongLayout& l) {
    cairo_t* cr = c.cr();
    const double* x = l.keyX;
    const double* y = l.keyY;
    for (int k = 0; k < 3; ++k) c.text(x[k], y[k] + 4, kKeyLabels[k], kLabelPx - 1, colour::kText);
    c.setColour(colour::kVermillion);
    cairo_set_line_width(cr, 1.8);
    cairo_move_to(cr, x[0] - 24, y[0]);
    cairo_line_to(cr, x[0] - 6, y[0]);
    cairo_stroke(cr);
    c.setColour(colour::kSkyBlue, 0.55);
    cairo_rectangle(cr, x[1] - 24, y[1] - 5, 18, 10);
    cairo_fill(cr);
    c.setColour(colour::kBlue);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x[1] - 23.5, y[1] - 4.5, 17, 9);
    cairo_stroke(cr);
    c.setColour(kHatch);
    hatch(cr, x[2] - 24, y[2] - 5, x[2] - 6, y[2] + 5);
    cairo_rectangle(cr, x[2] - 23.5, y[2] - 4.5, 17, 9);
    cairo_stroke(cr);
}

// Places the title and the key: the key right-aligned beside the title when both fit
// over the roll, else in as many rows below the title as it needs, flush with the
// picture's right edge. Returns the roll's top.
double placeTitleAndKey(SongLayout& l, double left, double right, const std::string& title) {
    // Starts one gap below zero because the loop adds a gap after each of the three entries, while
    // only two lie between them.
    double entry[3], keyWidth = -kKeyGap;
    for (int k = 0; k < 3; ++k) {
        entry[k] = kKeySwatch + textAdvance(kKeyLabels[k], kLabelPx - 1);
        keyWidth += entry[k] + kKeyGap;
    }
    // Shortened before the width test below, so the test measures the title that will really be
    // drawn.
    l.title = fittedText(title, kTitlePx, right - left);
    const bool beside = textAdvance(l.title, kTitlePx, fontFor(l.title)) + 2 * kKeyGap + keyWidth <= right - left;
    // Beside the title the key ends with the roll; below it, the key may use the picture's width
    // up to 8 px from each edge.
    const double rowRight = beside ? right : l.width - kKeyEdge;
    const double room = rowRight - kKeyEdge;
    const double firstRowY = kTitleY - 6;
    double rowY = beside ? firstRowY : firstRowY + kKeyRow;
    // Fill each row from the first entry left over; the row then lies flush right.
    int first = 0;
    // An entry wider than the room still gets a row of its own, so first grows on each pass and
    // the loop ends. Entries of 80, 130 and 90 px in a room of 250 take two rows: 80 + 16 + 130 =
    // 226 fits, and another 16 + 90 does not.
    while (first < 3) {
        int last = first;
        double w = entry[first];
        while (last + 1 < 3 && w + kKeyGap + entry[last + 1] <= room) w += kKeyGap + entry[++last];
        double x = std::max(kKeyEdge, rowRight - w);
        for (int k = first; k <= last; ++k) {
            l.keyX[k] = x + kKeySwatch;
            l.keyY[k] = rowY;
            x += entry[k] + kKeyGap;
        }
        first = last + 1;
        if (first < 3) rowY += kKeyRow;
    }
    // Each row below the title pushes the roll down by 18 px: its top is at 50 with the key beside
    // the title, 68 with one row and 86 with two.
    return kTopMargin + (rowY - firstRowY);
}

std::string captionLine(const SongCurves& curves, const PlotNote& n) {
    char when[64];
    std::snprintf(when, sizeof when, "%.2f s", secondsOfFrame(curves, n.startFrame));
    const std::string lyric = n.lyric.empty() ? "(no lyric)" : "\u201C" + n.lyric + "\u201D";
    return "note " + std::to_string(n.id) + " at " + when + ": " + lyric + " \u2014 " + n.silentReason;
}

}  // namespace

double SongLayout::yOfHz(double hz) const { return yOfLogFrequency(spectrum, lowHz, highHz, hz); }

SongLayout layOutSong(const SongCurves& curves, int width, double fromSec, double toSec, bool withSpectrogram,
                      const std::string& title) {
    SongLayout l;
    l.width = width;
    l.fromSec = fromSec;
    l.toSec = toSec;
    const std::vector<const PlotNote*> notes = notesInRange(curves, fromSec, toSec);
    // Reversed limits mark that nothing was found. If neither a note nor a finite pitch narrows
    // them, low stays above high and the roll is centred on note 60.
    double low = 1e9, high = -1e9;
    for (const PlotNote* n : notes) {
        low = std::min(low, static_cast<double>(n->noteNumber));
        high = std::max(high, static_cast<double>(n->noteNumber));
    }
    for (float p : curves.pitch) {
        if (std::isnan(p)) continue;
        low = std::min(low, static_cast<double>(p));
        high = std::max(high, static_cast<double>(p));
    }
    if (low > high) low = high = 60;
    // At least an octave, and a little room above and below the outermost notes.
    low = std::floor(low) - 2;
    high = std::ceil(high) + 2;
    // With low = high = 60 the margins give 58 to 62, a span of 4. The missing 8 is shared out as
    // 4 and 4, giving 54 to 66; for an odd number the upper side gets the extra note.
    if (high - low < 12) {
        const double grow = 12 - (high - low);
        low -= std::floor(grow / 2);
        high += std::ceil(grow / 2);
    }
    // Half a note more on each side shows the outermost rows in full. 54 to 66 becomes 53.5 to
    // 66.5, which is 13 rows of 14 px, or 182 px.
    l.lowNote = low - 0.5;
    l.highNote = high + 0.5;
    const double rollHeight = std::clamp((l.highNote - l.lowNote) * kSemitonePx, kMinRollHeight, kMaxRollHeight);
    const double right = width - (withSpectrogram ? kRightLegend : kRightPlain);
    // Has to come before the panels are set, since the number of key rows decides where the roll
    // begins and the others are stacked below it.
    const double top = placeTitleAndKey(l, kLeftMargin, right, title);
    l.roll = {kLeftMargin, top, right, top + rollHeight};
    l.loudness = {kLeftMargin, l.roll.bottom + kGap, right, l.roll.bottom + kGap + kLoudnessHeight};
    double bottom = l.loudness.bottom;
    if (withSpectrogram) {
        l.spectrum = {kLeftMargin, bottom + kGap, right, bottom + kGap + kSpectrumHeight};
        bottom = l.spectrum.bottom;
    }
    // Starting at 1 keeps neutral gain on the strip for quiet songs. The top is then rounded up to
    // the next half: 1.3 gives 2.6, then 3, then 1.5.
    float gmax = 1.0f;
    for (float g : curves.gain) gmax = std::max(gmax, g);
    l.gainMax = std::ceil(gmax * 2.0) / 2.0;
    l.captionTop = bottom + kAxisHeight;
    const size_t silent = silentCount(notes);
    // A heading, up to 8 notes, and one line for the rest, exactly as drawSong writes them. 10
    // silent notes take 1 + 8 + 1 = 10 lines and none take no space at all.
    const size_t lines = silent == 0 ? 0 : 1 + std::min(silent, kMaxCaptionNotes) + (silent > kMaxCaptionNotes ? 1 : 0);
    l.height = static_cast<int>(std::ceil(l.captionTop + lines * kCaptionLine + 8));
    return l;
}

void drawSong(Canvas& c, const SongLayout& l, const SongCurves& curves, const Spectrogram* spectrogram) {
    const std::vector<const PlotNote*> notes = notesInRange(curves, l.fromSec, l.toSec);
    c.text(kLeftMargin, kTitleY, l.title, kTitlePx, colour::kBlack, Align::Left, fontFor(l.title));

    // Later calls paint over earlier ones: the background and grids lie under the notes, the notes
    // under the pitch curve, and the frame covers the ends of all of them.
    drawKey(c, l);
    drawRollBackground(c, l);
    Rect grid{l.roll.left, l.roll.top, l.roll.right, spectrogram != nullptr ? l.spectrum.bottom : l.loudness.bottom};
    drawTimeGrid(c, {l.roll.left, l.roll.top, l.roll.right, l.roll.bottom}, l.fromSec, l.toSec);
    drawTimeGrid(c, l.loudness, l.fromSec, l.toSec);
    drawBars(c, l, curves, {grid.left, l.roll.top, grid.right, l.roll.bottom});
    drawNotes(c, l, curves, notes);
    drawPitch(c, l, curves);
    drawFrame(c, l.roll);
    c.text(l.roll.left + 4, l.roll.bottom - 6, "pitch (sung F0)", kLabelPx - 1, colour::kText);

    drawLoudness(c, l, curves);
    drawFrame(c, l.loudness);
    if (spectrogram != nullptr) drawSpectrogram(c, l, *spectrogram);
    // The time labels go below the lowest panel only; captionTop was set kAxisHeight under that
    // same panel.
    const Rect& last = spectrogram != nullptr ? l.spectrum : l.loudness;
    drawTimeAxis(c, last, l.fromSec, l.toSec);

    const size_t silent = silentCount(notes);
    if (silent == 0) return;
    double y = l.captionTop + kCaptionLine - 4;
    c.text(kLeftMargin, y, "Silent notes (hatched): " + std::to_string(silent), kLabelPx, colour::kText, Align::Left,
           Font::Label, "caption");
    size_t shown = 0;
    for (const PlotNote* n : notes) {
        if (!n->silent) continue;
        // Reached only if a ninth silent note exists, so the number left is at least 1: with 10
        // silent notes the line says "and 2 more".
        if (shown == kMaxCaptionNotes) {
            y += kCaptionLine;
            c.text(kLeftMargin + 12, y, "and " + std::to_string(silent - shown) + " more", kLabelPx, colour::kText,
                   Align::Left, Font::Label, "caption");
            break;
        }
        y += kCaptionLine;
        const std::string line = captionLine(curves, *n);
        c.text(kLeftMargin + 12, y, line, kLabelPx, colour::kText, Align::Left, fontFor(line), "caption");
        ++shown;
    }
}

}  // namespace koeplot
