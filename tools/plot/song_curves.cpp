/*
 * Reads a song through koe's own reader and samples its pitch and gain frame by frame for
 * plotting. loadSong has to run first: it fills the RenderJob from which computeSongCurves takes
 * the notes, tempo, frame period and analysis directory. Bar records come from a separate pass
 * over the sequence file, and computeSongCurves leaves the bars of its result empty.
 */
#include "plot/song_curves.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "driver/frame_mapping.h"
#include "driver/pitch_curves.h"
#include "driver/render_job.h"
#include "plot/text_encoding.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "sequence/sequence_reader.h"
#include "straight/records.h"
#include "voicebank/analysis_cache.h"
#include "voicebank/voicebank_table.h"

namespace koeplot {
namespace {

// koe renders this many frames past the end of the last note.
constexpr int64_t kTailFrames = 500;
// Sampling rate koe sets up before any analysis is read, Hz.
constexpr double kSetUpRateHz = 44100.0;

// Sounding pitch of a contour F0 (twice the sounding frequency) as a note number.
float noteNumberOfF0(double f0) {
    // Written as a negation so that NaN, for which f0 > 0 is false, is refused along with zero and
    // negative values. An F0 of 880 is halved to 440 and gives 69.
    if (!(f0 > 0) || !std::isfinite(f0)) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(69.0 + 12.0 * std::log2(f0 * 0.5 / 440.0));
}

bool frameHasAnalysis(int32_t i, const Note& n, int32_t frames, double fp) {
    if (frames < 0) return false;
    const int32_t k = analysisFrameIndex(i, n, frames, fp);
    return k >= 0 && k < frames;
}

}  // namespace

bool loadSong(const std::string& sequencePath, RenderJob& job, std::ostream& messages) {
    straightInitConfigParams(&job.configParams, kParamsVersion, kEngine2000);
    job.configParams.samplingFrequency = kSetUpRateHz;
    // A configuration already in the job is kept, so loading twice does not create a second one.
    // The sampling rate must be set by now, because the configuration is built from these
    // parameters.
    if (job.config == nullptr) job.config = straightConfigInitialize(&job.configParams);
    std::istringstream noAnswer;
    const bool ok =
        readSequence(job, sequencePath, job.configParams.frameShiftMs, noAnswer, messages, messages);
    // Copied after the reader has run, so that a directory it stored in the job is the one
    // computeSongCurves opens its cache on.
    job.analysisDir = job.voicebankDir;
    return ok && job.config != nullptr;
}

std::vector<std::pair<int32_t, std::string>> readBarRecords(const std::string& sequencePath) {
    std::vector<std::pair<int32_t, std::string>> bars;
    std::ifstream in(sequencePath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // With start position 0, rfind can match only at the beginning of the line; the 7 below is
        // the length of this prefix.
        if (line.rfind("//@bar ", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        long long clock = -1;
        std::string number;
        if (fields >> clock >> number && clock >= 0 && clock <= std::numeric_limits<int32_t>::max()) {
            bars.emplace_back(static_cast<int32_t>(clock), number);
        }
    }
    return bars;
}

int32_t renderedFrames(const RenderJob& job) {
    // Added in 64 bits, since a lastFrame near the int32_t limit plus the tail would overflow; the
    // sum is then clamped to 0 and that limit.
    const int64_t frames = static_cast<int64_t>(job.lastFrame) + kTailFrames;
    if (frames < 0) return 0;
    return frames > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(frames);
}

SongCurves computeSongCurves(RenderJob& job, int32_t fromFrame, int32_t toFrame, std::ostream* warnings) {
    SongCurves c;
    c.framePeriodMs = job.configParams.frameShiftMs;
    c.tempo = job.tempo;
    c.songFrames = renderedFrames(job);
    c.firstFrame = fromFrame;
    const double fp = c.framePeriodMs;
    const NoteManager* list = job.noteList();
    if (list == nullptr || toFrame <= fromFrame) return c;

    // Frame counts of every lyric's analysis; each is loaded once and freed at once.
    AnalysisCache cache;
    cache.configure(job.analysisDir, &job.config);
    if (warnings != nullptr) cache.setWarningStream(*warnings);
    std::unordered_map<std::string, int32_t> framesOfLyric;
    std::unordered_map<const Note*, int32_t> framesOfNote;
    for (const auto& [clock, note] : list->notes()) {
        auto it = framesOfLyric.find(note->lyric);
        if (it == framesOfLyric.end()) {
            it = framesOfLyric.emplace(note->lyric, cache.analysisFrameCount(note->lyric)).first;
            cache.release(note->lyric);
        }
        // Keyed by the note's address, so that the frame loop can look counts up with the pointers
        // that noteAtFrame and next give it.
        framesOfNote[note.get()] = it->second;
        PlotNote p;
        p.id = note->id;
        p.clock = note->clock;
        p.startFrame = note->startFrame;
        p.endFrame = note->endFrame;
        p.noteNumber = note->noteNumber;
        p.lyric = toUtf8(note->lyric);
        if (it->second < 0) {
            p.silent = true;
            p.silentReason = findVoice(note->lyric) == nullptr ? "not in oto.ini" : "no analysis file";
        }
        c.notes.push_back(std::move(p));
    }

    const size_t count = static_cast<size_t>(static_cast<int64_t>(toFrame) - fromFrame);
    // These are the values a frame keeps when the loop below skips it, so each continue there
    // leaves the frame marked as not sounding.
    c.pitch.assign(count, std::numeric_limits<float>::quiet_NaN());
    c.gain.assign(count, 0.0f);
    for (int32_t i = fromFrame; i < toFrame; ++i) {
        const Note* n = list->noteAtFrame(i);
        if (n == nullptr) continue;
        // A frame sounds only when its analysis frame exists, and in an overlap the next
        // note's as well: the frames koe renders silent stay blank.
        bool sounds = frameHasAnalysis(i, *n, framesOfNote[n], fp);
        const Note* m = n->next;
        // The comparison is strict: in the next note's very first frame, the current note's
        // analysis alone decides whether the frame sounds.
        if (sounds && n->overlapsNext && m != nullptr && m->startFrame < i) {
            sounds = frameHasAnalysis(i, *m, framesOfNote[m], fp);
        }
        if (!sounds) continue;
        const size_t k = static_cast<size_t>(static_cast<int64_t>(i) - fromFrame);
        c.pitch[k] = noteNumberOfF0(f0OfNote(n, job, i, fp));
        c.gain[k] = static_cast<float>(gainOfNote(n, job, i, fp));
    }
    return c;
}

}  // namespace koeplot
