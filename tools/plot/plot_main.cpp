// koe-plot: pictures of a song as koe sings it, or of one analysis file.
//
//   koe-plot SONG.txt -o song.png [--wav RENDER.wav] [--from SEC] [--to SEC] [--width PX]
//   koe-plot FILE.stf -o sample.svg [--oto PATH/oto.ini] [--width PX]

#include <cstdio>
#include <string>

#include "cli/conventions.h"
#include "cli/standard_streams.h"
#include "plot/canvas.h"
#include "plot/plot_run.h"

// Fills a PlotRequest from the options, replaces "-" by the names outputPath and inputPath give,
// and returns runPlot's status as the exit status.
int main(int argc, char** argv) {
    CLI::App app{"Draws a song as koe sings it (piano roll, sung pitch, loudness, the render's "
                 "spectrogram) or an analysis file (F0, envelope, aperiodicity, oto.ini marks)."};
    koecli::configure(app, "koe-plot");
    koeplot::PlotRequest r;
    app.add_option("input", r.input, "sequence file (.txt) or analysis file (.stf); - : a song on standard input")
        ->required();
    app.add_option("-o,--output", r.output, "picture to write: .png or .svg; - : standard output (with --format)")
        ->required();
    app.add_option("--format", r.format, "picture format, instead of the output's name")
        ->check(CLI::IsMember({"png", "svg"}));
    koecli::addQuietFlag(app);
    app.add_option("--wav", r.wav, "the song's render, drawn as a spectrogram");
    // fromSec and toSec are optionals, so a bound left out stays distinct from a bound of 0;
    // runPlot depends on that.
    app.add_option("--from", r.fromSec, "start of the time range, seconds");
    app.add_option("--to", r.toSec, "end of the time range, seconds");
    // The parser does not enforce this range; runPlot does, and answers with the usage status.
    app.add_option("--width", r.width, "picture width in pixels (200 .. 20000)")->capture_default_str();
    app.add_option("--oto", r.oto, "oto.ini whose line for the analysis gives the timing marks");
    KOE_CLI_PARSE(app, argc, argv);
    // "-" has no extension to choose a format from, so the format must be known before outputPath
    // replaces the name.
    if (koecli::isStandardStream(r.output)) {
        if (r.format.empty()) {
            std::fprintf(stderr, "koe-plot: -o - needs --format png or --format svg\nRun 'koe-plot --help' for usage.\n");
            return koecli::kExitUsage;
        }
        r.output = koecli::outputPath(r.output);
    }
    if (koecli::isStandardStream(r.input)) {
        std::string error;
        r.input = koecli::inputPath(r.input, ".txt", &error);
        // An empty name means failure, with the reason in error.
        if (r.input.empty()) {
            std::fprintf(stderr, "koe-plot: %s\n", error.c_str());
            return 1;
        }
    }
    const int status = koeplot::runPlot(r);
    // The canvases are locals of the functions under runPlot, so none is alive by now, as
    // releaseFontCaches requires.
    koeplot::releaseFontCaches();
    return status;
}
