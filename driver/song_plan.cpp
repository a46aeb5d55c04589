#include "driver/song_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "driver/frame_mapping.h"
#include "driver/pitch_curves.h"
#include "driver/render_job.h"
#include "sequence/event_manager.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"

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

// A frame whose spectrum maximum is found later, and a value no spectrum value of the
// frame exceeds.
struct Deferred {
    int32_t frame;
    double bound;
};

// Margin over the bound's own rounding and that of pow (each within a unit in the last place).
constexpr double kBoundMargin = 1e-6;

// An upper limit of the spectrum values of a mixed or warped frame, from the maxima of the
// rows it reads: the geometric mix of values up to a and b stays below a^alpha * b^(1 - alpha)
// (pow grows with its base; a zero exponent gives 1), the gain scales, and the warp's
// geometric interpolation between neighbours stays below the larger one. Infinite when
// the weights are outside 0 .. 1 or the bound is not a number.
double spectrumBound(const AnalysisStore& store, const FramePlan& p) {
    double bound = store.spectrumMax(p.load, p.frame);
    if (p.nextLoad >= 0) {
        const double alpha = p.alpha;
        if (!(alpha >= 0.0 && alpha <= 1.0)) return HUGE_VAL;
        const double a = alpha == 0.0 ? 1.0 : std::pow(bound, alpha);
        const double rest = 1 - alpha;
        const double b = rest == 0.0 ? 1.0 : std::pow(store.spectrumMax(p.nextLoad, p.nextFrame), rest);
        bound = a * b;
    }
    if (p.gain >= 0) bound *= p.gain;
    bound *= 1.0 + kBoundMargin;
    return bound >= 0.0 ? bound : HUGE_VAL;
}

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

    // The threads of steps 1 (the loads' frame maxima) and 2.
    const int threads = std::max(1, std::min(defaultThreadCount(), (frameCount + kBlockFrames - 1) / kBlockFrames));
    std::unique_ptr<ThreadPool> pool = threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr;
    store->setLoadPool(pool.get());

    // 1. In frame order on this thread: the sounding note of every frame and the loads of
    // the analyses (which print), held and released as the render always has.
    HeldAnalyses held(*store, job.config, lyricLookups);
    std::vector<const Note*> noteOf(static_cast<size_t>(frameCount), nullptr);
    const NoteManager* notes = job.noteList();
    for (int32_t i = 0; i < frameCount; ++i) {
        if (i % kBlockFrames == 0) {
            store->trim();
            store->beginRound();
        }
        const Note* n = notes != nullptr ? notes->noteAtFrame(i) : nullptr;
        if (n == nullptr) continue;
        FramePlan& p = frames[static_cast<size_t>(i)];
        noteOf[static_cast<size_t>(i)] = n;
        p.load = held.of(*n);
        const Note* m = n->next;
        if (n->overlapsNext && m != nullptr && m->startFrame < i) p.nextLoad = held.of(*m);
        if (i == n->endFrame - 1) {
            const bool keep = n->overlapsNext && n->next != nullptr && n->next->lyric == n->lyric;
            if (!keep) held.release(n->lyric);
        }
    }

    // 2. Every frame on its own, side by side: analysis frames, gain, warp and F0, and the
    // spectrum maximum (a maximum does not depend on the order it is taken in).
    const EventManager* gender = job.section("[GenderFactorBPList]");
    std::vector<double> maxOf(static_cast<size_t>(threads), 0.0);
    std::vector<std::vector<Deferred>> deferredOf(static_cast<size_t>(threads));
    auto planFrames = [&](long chunk, int thread) {
        const int32_t end = static_cast<int32_t>(std::min<long>(frameCount, (chunk + 1) * kBlockFrames));
        for (int32_t i = static_cast<int32_t>(chunk * kBlockFrames); i < end; ++i) {
            const Note* n = noteOf[static_cast<size_t>(i)];
            FramePlan& p = frames[static_cast<size_t>(i)];
            double f0 = 0.0;
            if (n != nullptr) {
                p.frame = analysisFrameIndex(i, *n, store->shape(p.load).frameCount, fp);
                bool ok = store->shape(p.load).readable(p.frame);
                const Note* m = n->next;
                if (p.nextLoad >= 0) {
                    p.nextFrame = analysisFrameIndex(i, *m, store->shape(p.nextLoad).frameCount, fp);
                    ok = store->shape(p.nextLoad).readable(p.nextFrame) && ok;
                }
                if (ok) {
                    if (p.nextLoad >= 0) p.alpha = crossFadeWeight(i, n->endFrame, m->startFrame);
                    p.gain = gainOfNote(n, job, i, fp);
                    double g = -1;
                    if (gender != nullptr) g = gender->valueAt(frameTick(i, fp, job.tempo));
                    if (g == -1) g = kGenderNeutral;
                    p.warp = std::pow(kGenderBase, (kGenderNeutral - g) * kGenderUnit);
                    f0 = f0OfNote(n, job, i, fp);
                    if (p.nextLoad < 0 && p.warp == 1.0) {
                        const double top = scaledSpectrumMax(store->spectrumMax(p.load, p.frame), p.gain);
                        double& m = maxOf[static_cast<size_t>(thread)];
                        if (m < top) m = top;
                    } else {
                        deferredOf[static_cast<size_t>(thread)].push_back({i, spectrumBound(*store, p)});
                    }
                } else {
                    p = FramePlan{};
                }
            }
            straightSourceSetF0(job.config, job.source, i, f0);
        }
    };
    const long chunks = (frameCount + kBlockFrames - 1) / kBlockFrames;
    if (pool != nullptr) {
        pool->parallelFor(chunks, planFrames);
    } else {
        for (long c = 0; c < chunks; ++c) planFrames(c, 0);
    }
    std::vector<Deferred> deferred;
    for (int t = 0; t < threads; ++t) {
        const double m = maxOf[static_cast<size_t>(t)];
        if (spectrumMax < m) spectrumMax = m;
        deferred.insert(deferred.end(), deferredOf[static_cast<size_t>(t)].begin(),
                        deferredOf[static_cast<size_t>(t)].end());
    }

    // 3. Mixed and warped rows are made only when they might hold the song's largest value.
    std::sort(deferred.begin(), deferred.end(),
              [](const Deferred& a, const Deferred& b) { return a.bound > b.bound; });
    std::vector<double> apRow(static_cast<size_t>(apLength)), specRow(static_cast<size_t>(specLength));
    FrameScratch scratch;
    for (const Deferred& d : deferred) {
        if (d.bound <= spectrumMax) break;
        const FramePlan& p = frames[static_cast<size_t>(d.frame)];
        FrameRows current, next;
        store->beginRound();
        if (!store->rows(p.load, p.frame, &current)) continue;
        if (p.nextLoad >= 0 && !store->rows(p.nextLoad, p.nextFrame, &next)) continue;
        assembleFrameRows(p, current, p.nextLoad >= 0 ? &next : nullptr, apRow.data(), apLength, specRow.data(),
                          specLength, scratch);
        const double m = spectrumRowMax(specRow.data(), specLength, specLength);
        if (spectrumMax < m) spectrumMax = m;
        store->trim();
    }
    store->trim();
    store->setLoadPool(nullptr);
    return true;
}
