#include "driver/song_plan.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "driver/frame_mapping.h"
#include "driver/pitch_curves.h"
#include "driver/render_job.h"
#include "sequence/event_manager.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"

namespace {

// Gender factor 64 means no warp; each 64 steps scale the frequency axis by 0.75.
constexpr double kGenderNeutral = 64.0;
constexpr double kGenderBase = 0.75;
constexpr double kGenderUnit = 0.015625;

// The analyses of the lyrics being sung: a lyric's analysis is loaded on its first use
// and held until released (an unloadable one too), as the render has always loaded them.
// A note's analysis is looked up by its lyric once and then kept by note, until any
// release clears what is kept: the work per frame does not depend on the lyric's length.
class HeldAnalyses {
public:
    HeldAnalyses(AnalysisStore& store, StraightConfig* config, int64_t& lookups)
        : store_(store), config_(config), lookups_(lookups) {}

    int32_t of(const Note& n) {
        for (int k = 0; k < 2; ++k) {
            if (slots_[k].note == &n) {
                lastUsed_ = k;
                return slots_[k].handle;
            }
        }
        ++lookups_;
        auto it = held_.find(n.lyric);
        if (it == held_.end()) it = held_.emplace(n.lyric, store_.load(n.lyric, config_)).first;
        lastUsed_ ^= 1;  // keep the other note's slot: a mix asks for two notes per frame
        slots_[lastUsed_] = {&n, it->second};
        return it->second;
    }

    void release(const std::string& lyric) {
        ++lookups_;
        held_.erase(lyric);
        slots_[0] = slots_[1] = {};
    }

private:
    struct Slot {
        const Note* note = nullptr;
        int32_t handle = -1;
    };
    AnalysisStore& store_;
    StraightConfig* config_;
    int64_t& lookups_;
    std::unordered_map<std::string, int32_t> held_;
    Slot slots_[2];
    int lastUsed_ = 0;
};

}  // namespace

bool SongPlan::build(RenderJob& job, int32_t frameCount) {
    const double fp = job.configParams.frameShiftMs;
    straightSourceAllocF0(job.config, job.source, frameCount);
    apLength = specLength = job.config->params.fftLength / 2 + 1;
    if (apLength < 1 || specLength < 1) return false;
    frames.assign(static_cast<size_t>(frameCount), FramePlan{});
    spectrumMax = 0.0;
    lyricLookups = 0;
    store = std::make_unique<AnalysisStore>(job.analysisDir, specLength, kKeepBytes);

    HeldAnalyses held(*store, job.config, lyricLookups);
    const EventManager* gender = job.section("[GenderFactorBPList]");
    std::vector<double> apRow(static_cast<size_t>(apLength)), specRow(static_cast<size_t>(specLength));
    FrameScratch scratch;

    const NoteManager* notes = job.noteList();
    for (int32_t i = 0; i < frameCount; ++i) {
        if (i % kBlockFrames == 0) {
            store->trim();
            store->beginRound();
        }
        const Note* n = notes != nullptr ? notes->noteAtFrame(i) : nullptr;
        double f0 = 0.0;
        FramePlan& p = frames[static_cast<size_t>(i)];
        if (n != nullptr) {
            const int32_t load = held.of(*n);
            const int32_t frame = analysisFrameIndex(i, *n, store->shape(load).frameCount, fp);
            bool ok = store->shape(load).readable(frame);
            const Note* m = n->next;
            const bool mixes = n->overlapsNext && m != nullptr && m->startFrame < i;
            int32_t nextLoad = -1, nextFrame = 0;
            if (mixes) {
                nextLoad = held.of(*m);
                nextFrame = analysisFrameIndex(i, *m, store->shape(nextLoad).frameCount, fp);
                ok = store->shape(nextLoad).readable(nextFrame) && ok;
            }
            if (ok) {
                p.load = load;
                p.frame = frame;
                if (mixes) {
                    p.nextLoad = nextLoad;
                    p.nextFrame = nextFrame;
                    p.alpha = crossFadeWeight(i, n->endFrame, m->startFrame);
                }
                p.gain = gainOfNote(n, job, i, fp);
                double g = -1;
                if (gender != nullptr) g = gender->valueAt(frameTick(i, fp, job.tempo));
                if (g == -1) g = kGenderNeutral;
                p.warp = std::pow(kGenderBase, (kGenderNeutral - g) * kGenderUnit);
                double frameMax;
                if (!mixes && p.warp == 1.0) {
                    frameMax = scaledSpectrumMax(store->spectrumMax(load, frame), p.gain);
                } else {
                    // Mixed or warped rows are made here once to find their maximum.
                    FrameRows current, next;
                    ok = store->rows(load, frame, &current) && (!mixes || store->rows(nextLoad, nextFrame, &next));
                    if (ok) {
                        assembleFrameRows(p, current, mixes ? &next : nullptr, apRow.data(), apLength,
                                          specRow.data(), specLength, scratch);
                    }
                    frameMax = ok ? spectrumRowMax(specRow.data(), specLength, specLength) : 0.0;
                }
                if (ok) {
                    f0 = f0OfNote(n, job, i, fp);
                    if (spectrumMax < frameMax) spectrumMax = frameMax;
                } else {
                    p = FramePlan{};
                }
            }
            if (i == n->endFrame - 1) {
                const bool keep = n->overlapsNext && n->next != nullptr && n->next->lyric == n->lyric;
                if (!keep) held.release(n->lyric);
            }
        }
        straightSourceSetF0(job.config, job.source, i, f0);
    }
    store->trim();
    return true;
}
