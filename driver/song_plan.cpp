#include "driver/song_plan.h"

#include <cmath>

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

// The first pass's view of the cache: a note's entry is looked up by its lyric once and
// then kept by note, until any release (which may free it) clears what is kept.
class NoteEntries {
public:
    NoteEntries(AnalysisCache& cache, std::vector<PlannedLoad>& loads) : cache_(cache), loads_(loads) {}

    AnalysisEntry& of(const Note& n) {
        for (int k = 0; k < 2; ++k) {
            if (slots_[k].note == &n) {
                lastUsed_ = k;
                return *slots_[k].entry;
            }
        }
        AnalysisEntry& e = cache_.entry(n.lyric);
        if (e.load == static_cast<int32_t>(loads_.size())) loads_.push_back({&n.lyric, e.loadParams});
        lastUsed_ ^= 1;  // keep the other note's slot: a mix asks for two notes per frame
        slots_[lastUsed_] = {&n, &e};
        return e;
    }

    void release(const std::string& lyric) {
        cache_.release(lyric);
        slots_[0] = slots_[1] = {};
    }

private:
    struct Slot {
        const Note* note = nullptr;
        AnalysisEntry* entry = nullptr;
    };
    AnalysisCache& cache_;
    std::vector<PlannedLoad>& loads_;
    Slot slots_[2];
    int lastUsed_ = 0;
};

// Resolves output frame i of note n to an analysis frame: false when the frame cannot be
// fetched (no analysis, an index outside it, a missing record).
bool resolve(AnalysisCache& cache, NoteEntries& entries, const Note& n, int32_t i, double fp,
             int32_t* load, int32_t* frame, FrameRows* rows) {
    AnalysisEntry& e = entries.of(n);
    const int32_t k = analysisFrameIndex(i, n, e.frameCount, fp);
    *load = e.load;
    *frame = k;
    return cache.frameRows(e, k, rows);
}

}  // namespace

bool SongPlan::build(RenderJob& job, int32_t frameCount) {
    const double fp = job.configParams.frameShiftMs;
    analysisDir = job.analysisDir;
    straightSourceAllocF0(job.config, job.source, frameCount);
    apLength = specLength = job.config->params.fftLength / 2 + 1;
    if (apLength < 1 || specLength < 1) return false;
    frames.assign(static_cast<size_t>(frameCount), FramePlan{});
    loads.clear();
    spectrumMax = 0.0;

    AnalysisCache cache;
    cache.configure(job.analysisDir, &job.config);
    NoteEntries entries(cache, loads);
    const EventManager* gender = job.section("[GenderFactorBPList]");
    std::vector<double> apScratch(static_cast<size_t>(apLength)), specScratch(static_cast<size_t>(specLength));
    FrameScratch scratch;

    const NoteManager* notes = job.noteList();
    for (int32_t i = 0; i < frameCount; ++i) {
        const Note* n = notes != nullptr ? notes->noteAtFrame(i) : nullptr;
        double f0 = 0.0;
        FramePlan& p = frames[static_cast<size_t>(i)];
        if (n != nullptr) {
            FrameRows current, next;
            int32_t load = -1, frame = 0;
            bool ok = resolve(cache, entries, *n, i, fp, &load, &frame, &current);
            const Note* m = n->next;
            const bool mixes = n->overlapsNext && m != nullptr && m->startFrame < i;
            int32_t nextLoad = -1, nextFrame = 0;
            if (mixes) ok = resolve(cache, entries, *m, i, fp, &nextLoad, &nextFrame, &next) && ok;
            if (ok) {
                p.load = load;
                p.frame = frame;
                if (mixes) {
                    p.nextLoad = nextLoad;
                    p.nextFrame = nextFrame;
                    p.alpha = crossFadeWeight(i, n->endFrame, m->startFrame);
                }
                f0 = f0OfNote(n, job, i, fp);
                p.gain = gainOfNote(n, job, i, fp);
                double g = -1;
                if (gender != nullptr) g = gender->valueAt(frameTick(i, fp, job.tempo));
                if (g == -1) g = kGenderNeutral;
                p.warp = std::pow(kGenderBase, (kGenderNeutral - g) * kGenderUnit);
                const double m = frameSpectrumMax(p, current, mixes ? &next : nullptr, apScratch.data(),
                                                  apLength, specScratch.data(), specLength, scratch);
                if (spectrumMax < m) spectrumMax = m;
            }
            if (i == n->endFrame - 1) {
                const bool keep = n->overlapsNext && n->next != nullptr && n->next->lyric == n->lyric;
                if (!keep) entries.release(n->lyric);
            }
        }
        straightSourceSetF0(job.config, job.source, i, f0);
    }
    return true;
}
