#pragma once
// One run of koe-plot: reading the input, checking the request, drawing and writing.

#include <cstdint>
#include <optional>
#include <string>

namespace koeplot {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;  // the input or the render could not be read, or the picture written
inline constexpr int kExitUsage = 2;   // a request koe-plot cannot carry out as given
inline constexpr int kMinWidth = 200;  // pixels: room for the margins and a few seconds
inline constexpr int kMaxWidth = 20000;
// Longest time range drawn at once, in frames (six hours of 1 ms frames, about 170 MB of
// curves): longer songs are drawn in parts with --from and --to.
inline constexpr int64_t kMaxPlotFrames = 6LL * 3600 * 1000;

struct PlotRequest {
    std::string input;   // a sequence file, or an analysis file when it ends in ".stf"
    std::string output;  // .png or .svg
    std::string format;  // "png" or "svg"; empty: from the output's name
    std::string wav;     // songs only; empty = no spectrogram
    std::string oto;     // analysis files only; empty = no timing marks
    std::optional<double> fromSec;  // songs only; default the start of the render
    std::optional<double> toSec;    // default its end
    int width = 1200;
};

// Carries out the request; messages go to standard error, each starting "koe-plot: ".
// Returns the exit status. Nothing is left at the output path unless the whole picture
// was written.
int runPlot(const PlotRequest& request);

}  // namespace koeplot
