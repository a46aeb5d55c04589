#pragma once
// The picture of a song: piano roll with lyrics and the sung pitch, the loudness strip,
// optionally the render's spectrogram, over one time axis in seconds and bars.

#include <string>

#include "plot/axes.h"
#include "plot/canvas.h"
#include "plot/song_curves.h"
#include "plot/spectrogram.h"

namespace koeplot {

// Where everything lies, for drawing and for reading a picture back (the tests).
struct SongLayout {
    int width = 0, height = 0;
    double fromSec = 0, toSec = 1;
    Rect roll{}, loudness{}, spectrum{};  // spectrum is empty without a spectrogram
    double lowNote = 0, highNote = 1;     // note numbers at the bottom and top of the roll
    double gainMax = 1;                   // gain at the top of the loudness strip
    double lowHz = 50, highHz = 8000;     // spectrogram axis
    double captionTop = 0;
    std::string title;                    // UTF-8, shortened to the picture's width
    double keyX[3] = {}, keyY[3] = {};    // where the key's labels start (pitch, note, silent)

    double xOfSecond(double sec) const { return roll.left + (sec - fromSec) / (toSec - fromSec) * roll.width(); }
    double yOfNote(double note) const {
        return roll.bottom - (note - lowNote) / (highNote - lowNote) * roll.height();
    }
    double yOfGain(double g) const { return loudness.bottom - g / gainMax * loudness.height(); }
    double yOfHz(double hz) const;
};

// Lays out a picture `width` pixels wide for frames fromSec .. toSec of the curves, with
// a UTF-8 title and the key of the marks beside it, or in rows below it when they do not fit.
SongLayout layOutSong(const SongCurves& curves, int width, double fromSec, double toSec, bool withSpectrogram,
                      const std::string& title);

// Draws the picture; `spectrogram` may be null, else it has the spectrum panel's size
// (columns x rows) and its axis is the layout's lowHz .. highHz.
void drawSong(Canvas& c, const SongLayout& layout, const SongCurves& curves, const Spectrogram* spectrogram);

}  // namespace koeplot
