#pragma once
// Drawing pieces shared by the song and sample pictures: axes, ticks, images of values
// and their colour legend.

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
// labels every 20 dB and `title` above it.
void drawColourBar(Canvas& c, const Rect& bar, double lowDb, double highDb, const std::string& title);

// A thin frame around a panel.
void drawFrame(Canvas& c, const Rect& r);

}  // namespace koeplot
