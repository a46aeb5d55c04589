#pragma once
// Drawing pieces shared by the song and sample pictures: axes, ticks, images of values
// and their colour legend.

#include <cmath>
#include <string>
#include <vector>

#include "plot/canvas.h"

namespace koeplot {

inline constexpr double kLabelPx = 12.0;  // tick labels and captions
inline constexpr double kTitlePx = 15.0;  // the picture's title

struct Rect {
    double left, top, right, bottom;  // pixels
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// The label of the time tick t on a grid of `step` seconds: as many decimals as the step
// needs ("2.25" at 0.05 s steps, "2" at 1 s), so that neighbouring labels differ.
std::string secondsLabel(double t, double step);

// The smallest of 1, 2, 5 times a power of ten that is at least `minimum` (> 0).
double niceStep(double minimum);
// The same for seconds: from a minute upwards 60, 120, 300, 600, 1200 or whole hours.
double niceSecondsStep(double minimum);

// Ticks a picture shows along one axis at most; a loop that would give more is skipped.
inline constexpr long kMaxTicks = 1000;

// Calls at(value) for every whole multiple of `step` from `low` up to `high` (a nanounit
// beyond it still counts), lowest first. The ticks are counted before the first call, so
// every such loop ends: nothing is called when low, high or step is not finite, step is
// not above 0, or there would be more than kMaxTicks ticks.
template <class At>
void forEachTick(double low, double high, double step, At at) {
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step) || !(step > 0)) return;
    const double first = std::ceil(low / step);
    const double last = std::floor((high + 1e-9) / step);
    if (!std::isfinite(first) || !std::isfinite(last) || last - first >= kMaxTicks) return;
    for (long k = 0; first + k <= last; ++k) at((first + k) * step);
}

// Log-frequency ticks (100, 200, 500 Hz, 1k, 2k, 5k, 10k, 20k) left of `r`, whose bottom
// edge is lowHz and top edge highHz.
void drawLogFrequencyTicks(Canvas& c, const Rect& r, double lowHz, double highHz);
// Height in `r` of `hz` on that axis.
double yOfLogFrequency(const Rect& r, double lowHz, double highHz, double hz);

// Seconds ticks and labels under `plot` from fromSec to toSec, with the axis title.
// Vertical grid lines are drawn across `grid` (a taller rectangle, or `plot`).
void drawTimeAxis(Canvas& c, const Rect& plot, double fromSec, double toSec);
void drawTimeGrid(Canvas& c, const Rect& grid, double fromSec, double toSec);

// A horizontal grid line across `r` at height y, labelled left of `r`.
void drawValueLine(Canvas& c, const Rect& r, double y, const char* label);

// A rows x columns image of values (row 0 at the bottom) painted into `r`, each value
// mapped from [lowDb, highDb] onto viridis; NaN shows light grey.
void paintValueImage(Canvas& c, const Rect& r, const std::vector<float>& values, int rows, int columns,
                     double lowDb, double highDb);

// Vertical colour bar of the viridis scale from lowDb (bottom) to highDb (top) with
// labels every 20 dB and `title` above it. Levels that are not finite, or a range that is
// not above 0, give the frame and the title without a scale.
void drawColourBar(Canvas& c, const Rect& bar, double lowDb, double highDb, const std::string& title);

// A thin frame around a panel.
void drawFrame(Canvas& c, const Rect& r);

}  // namespace koeplot
