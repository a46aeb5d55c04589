/*
 * Checks a plot request, sends it down the song or the analysis-file path by the input's
 * extension, and turns the result into an exit status. Both paths follow the same order: read the
 * input, validate it, compute the layout, create the canvas at the layout's size, draw, then
 * encode and write. While the engine reads, its printer is redirected into memory, so its messages
 * come out line by line under this program's prefix. Failures are reported where they are found,
 * and nothing is written until drawing is complete.
 */
#include "plot/plot_run.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver/render_job.h"
#include "plot/canvas.h"
#include "plot/output_file.h"
#include "plot/sample_picture.h"
#include "plot/song_curves.h"
#include "plot/song_picture.h"
#include "plot/spectrogram.h"
#include "plot/text_encoding.h"
#include "sequence/messages.h"
#include "signal/printer.h"
#include "stf/stf_read.h"
#include "voicebank/voicebank_table.h"
#include "signal/message_text.h"

namespace koeplot {
namespace {

// Below the analysis reader's diagnostic levels (-50, -20): only its messages show.
constexpr int kQuietDebugLevel = -100;

// Names and lyrics in `text` may hold control bytes: they are shown escaped.
void say(const std::string& text) { std::fprintf(stderr, "koe-plot: %s\n", spEscapeControls(text).c_str()); }

// Every line of `text` (koe's messages in code page 932 and English) as a message of
// this program.
void forwardLines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // koe's English lines name their program; here they are koe-plot's.
        if (line.rfind("koe: ", 0) == 0) line.erase(0, 5);
        // Empty lines are dropped, and the conversion to UTF-8 comes after the ASCII prefix has
        // been cut from the raw bytes.
        if (!line.empty()) say(toUtf8(line));
    }
}

// Collects what the engine printer writes while it lives, and forwards it line by line.
class EngineMessages {
public:
    // If open_memstream fails, stream_ is null and the printer and its level stay untouched;
    // finish() then has nothing to undo.
    EngineMessages() : stream_(open_memstream(&buffer_, &size_)) {
        if (stream_ == nullptr) return;
        previous_ = spSetPrinterStream(stream_);
        previousLevel_ = spGetDebugLevel();
        spSetDebugLevel(kQuietDebugLevel);
    }
    // Covers the early returns of the callers; after an explicit flush() or discard() it does
    // nothing.
    ~EngineMessages() { flush(); }
    void flush() { finish(true); }
    // Ends the collection without printing what was collected.
    void discard() { finish(false); }

private:
    // Runs at most once, since stream_ is null afterwards. The printer gets its former stream back
    // before this one is closed, so the engine never holds a closed stream. fclose brings buffer_
    // and size_ up to date, so they are read only after it, and the buffer from open_memstream is
    // released with free.
    void finish(bool forward) {
        if (stream_ == nullptr) return;
        spSetPrinterStream(previous_);
        spSetDebugLevel(previousLevel_);
        std::fclose(stream_);
        stream_ = nullptr;
        if (forward) forwardLines(std::string(buffer_, size_));
        std::free(buffer_);
        buffer_ = nullptr;
    }

    char* buffer_ = nullptr;
    size_t size_ = 0;
    // Must stay declared after buffer_ and size_: members are initialised in declaration order,
    // and their own initialisers would otherwise run after open_memstream had been given their
    // addresses.
    FILE* stream_;
    FILE* previous_ = nullptr;
    int previousLevel_ = 0;
};

// Compares the last four characters without regard to case, so "KA.STF" counts. Shorter names are
// turned away first, because size() - 4 would wrap around; the cast to unsigned char keeps tolower
// defined for bytes above 127.
bool endsWithStf(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".stf";
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Encodes the whole picture in memory first, so a cairo failure never touches the output path.
int writePicture(Canvas& c, const std::string& path) {
    std::string bytes, error;
    if (!c.encode(&bytes, &error)) {
        say("cannot draw " + path + ": " + error);
        return kExitFailed;
    }
    if (!writeFileAtomically(path, bytes, &error)) {
        say(error);
        return kExitFailed;
    }
    return kExitWritten;
}

int plotSong(const PlotRequest& r, ImageFormat format) {
    RenderJob job;
    std::ostringstream messages;
    // Constructed before loadSong so that printer output from loading and from computing the
    // curves is collected. On an early return the destructor forwards it, after the messages said
    // here.
    EngineMessages engine;
    const bool loaded = loadSong(r.input, job, messages);
    // Forwarded before the result is tested, so that the loader's reasons also appear when loading
    // fails.
    forwardLines(messages.str());
    if (!loaded) return kExitFailed;

    // Songs koe refuses to render get its messages.
    if (!(job.tempo > 0) || !std::isfinite(job.tempo)) {
        say(toUtf8(msg::kBadTempo));
        say("the tempo is not a positive number; nothing to draw");
        return kExitFailed;
    }
    if (renderedFrames(job) <= 0) {
        say(toUtf8(msg::kNothingToRender));
        say("the song ends before it starts; nothing to draw");
        return kExitFailed;
    }
    const double fp = job.configParams.frameShiftMs;
    const double end = renderedFrames(job) * fp / 1000.0;
    const double from = r.fromSec.value_or(0.0);
    const double to = r.toSec.value_or(end);
    // Written as a negated conjunction so that a NaN bound is refused too. With no options, to is
    // the very value of end and passes the <= test.
    if (!(from >= 0 && to <= end && from < to)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "time range %g .. %g s lies outside the song (0 .. %g s) or is empty", from, to,
                      end);
        say(buf);
        return kExitUsage;
    }
    // A range within one frame has nothing to show, and its ticks would not advance.
    if (to - from < fp / 1000.0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "time range %.17g .. %.17g s is shorter than one frame (%g ms)", from, to, fp);
        say(buf);
        return kExitUsage;
    }
    // Rounds outwards to whole frames: with 5 ms frames, 0.012 .. 0.021 s is 2.4 .. 4.2 frames and
    // becomes 2 .. 5.
    const int32_t fromFrame = static_cast<int32_t>(std::floor(from * 1000.0 / fp));
    const int32_t toFrame = static_cast<int32_t>(std::ceil(to * 1000.0 / fp));
    if (static_cast<int64_t>(toFrame) - fromFrame > kMaxPlotFrames) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "the range %g .. %g s is longer than %g hours; draw it in parts (--from, --to)",
                      from, to, kMaxPlotFrames / 3.6e6);
        say(buf);
        return kExitFailed;
    }
    std::ostringstream cacheWarnings;
    SongCurves curves = computeSongCurves(job, fromFrame, toFrame, &cacheWarnings);
    curves.bars = readBarRecords(r.input);
    // The engine's messages go out here, ahead of the cache warnings, and the printer is restored
    // before drawing starts.
    engine.flush();
    forwardLines(cacheWarnings.str());

    char info[128];
    std::snprintf(info, sizeof info, "  \u2014  tempo %g, %zu notes", curves.tempo, curves.notes.size());
    // The layout comes first because its spectrum panel decides how many columns and rows the
    // spectrogram is read at; the spectrogram's frequency limits then go back into the layout
    // before drawSong uses it.
    SongLayout layout = layOutSong(curves, r.width, from, to, !r.wav.empty(), toUtf8(baseName(r.input)) + info);
    Spectrogram spectrogram;
    if (!r.wav.empty()) {
        std::string error;
        if (!readSpectrogram(r.wav, from, to, static_cast<int>(std::round(layout.spectrum.width())),
                             static_cast<int>(std::round(layout.spectrum.height())), &spectrogram, &error)) {
            say(error);
            return kExitFailed;
        }
        layout.lowHz = spectrogram.lowHz;
        layout.highHz = spectrogram.highHz;
    }
    Canvas canvas(format, layout.width, layout.height);
    drawSong(canvas, layout, curves, r.wav.empty() ? nullptr : &spectrogram);
    return writePicture(canvas, r.output);
}

int plotSample(const PlotRequest& r, ImageFormat format) {
    SampleData data;
    bool read;
    {
        // The block ends the collection, so the engine's messages are printed before any message
        // that follows it.
        EngineMessages engine;
        read = readSample(r.input, &data);
        // A file koe-stf cannot read either gets koe-stf's message alone.
        stf::File file;
        std::string message;
        // stf::read is tried only after readSample has failed. If it succeeds, the engine's
        // messages are kept and the general message below is added.
        if (!read && !stf::read(r.input, &file, &message)) {
            engine.discard();
            say(message);
            return kExitFailed;
        }
    }
    if (!read) {
        say(r.input + ": no F0, aperiodicity or spectrogram could be read");
        return kExitFailed;
    }
    VoicebankTable table;
    const OtoEntry* marks = nullptr;
    if (!r.oto.empty()) {
        if (!table.load(r.oto)) {
            say("cannot read " + r.oto);
            return kExitFailed;
        }
        std::string name = baseName(r.input);
        // Dropping four characters is in range because runPlot comes here only for names ending in
        // ".stf": "a/ka.stf" is looked up as "ka". The lookup uses the bytes as given; only the
        // message is converted.
        name = name.substr(0, name.size() - 4);
        marks = table.find(name);
        // A missing line is no failure: marks stays null and the picture is drawn without them.
        if (marks == nullptr) say(r.oto + " has no line for " + toUtf8(name) + "; no timing marks drawn");
    }
    const SampleLayout layout = layOutSample(data, r.width);
    Canvas canvas(format, layout.width, layout.height);
    drawSample(canvas, layout, data, marks, toUtf8(baseName(r.input)));
    return writePicture(canvas, r.output);
}

}  // namespace

int runPlot(const PlotRequest& r) {
    ImageFormat format;
    if (!r.format.empty()) {
        // The result is not tested, so format must already be "png" or "svg", as the option check
        // in main ensures.
        imageFormatOf("." + r.format, &format);
    } else if (!imageFormatOf(r.output, &format)) {
        say(r.output + ": unknown picture format (the name must end in .png or .svg)");
        return kExitUsage;
    }
    if (r.width < kMinWidth || r.width > kMaxWidth) {
        say("--width " + std::to_string(r.width) + " is outside 200 .. 20000 pixels");
        return kExitUsage;
    }
    if (endsWithStf(r.input)) {
        // The optionals are tested for presence, not value, so --from 0 is refused here as well.
        if (!r.wav.empty() || r.fromSec || r.toSec) {
            say("--wav, --from and --to apply to songs, not to analysis files");
            return kExitUsage;
        }
        return plotSample(r, format);
    }
    if (!r.oto.empty()) {
        say("--oto applies to analysis files (.stf), not to songs");
        return kExitUsage;
    }
    return plotSong(r, format);
}

}  // namespace koeplot
