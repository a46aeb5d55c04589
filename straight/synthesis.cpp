#include "straight/synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <sys/mman.h>

#include "signal/matrix.h"
#include "signal/ops.h"
#include "signal/printer.h"
#include "signal/random.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"
#include "signal/vector.h"
#include "straight/aperiodic.h"
#include "straight/envelope.h"
#include "straight/group_delay.h"
#include "straight/records.h"
#include "straight/row_source.h"
#include "straight/synthesis_constants.h"
#include "straight/synthesis_tables.h"

namespace {

constexpr const char* kRoutine = "xstraightSynthTB07ca";

bool isPowerOfTwo(long n) { return n >= 2 && (n & (n - 1)) == 0; }

bool isUsable(double x) { return std::isfinite(x) && x > 0.0; }

// Frame index of a frame position: rounded half up, limited to 0 .. f0len - 1 (NaN gives 0).
long frameOf(double position, long f0len) {
    const double r = roundHalfUp(position);
    if (!(r > 0.0)) return 0;
    if (r >= static_cast<double>(f0len - 1)) return f0len - 1;
    return static_cast<long>(r);
}

// Adds the tables' finished event into the buffer at p0 + 1, cut at both buffer ends.
void addEvent(double* buffer, long nsyn, const double* y, long fftl, long p0) {
    const long start = p0 + 1;
    const long first = std::max(0L, -start);
    const long end = std::min(fftl, nsyn - start);
    for (long i = first; i < end; ++i) buffer[start + i] += y[i];
}

// The sample-to-frame map: the caller's, extended by the margin, or computed from the
// frame shift (never stored: it has one entry per output sample).
struct SampleMap {
    DoubleVector* given = nullptr;  // the caller's map plus margin, or null
    long computed = 0;              // computed map: entries below this follow the frame shift
    long length = 0;                // entries, margin included
    double fs = 0.0;
    double frameShiftMs = 0.0;
    double timeScale = 0.0;
    double last = 0.0;  // f0len - 1

    double at(long j) const {
        if (given != nullptr) return given->data[j];
        if (j < computed) {
            return std::min(static_cast<double>(j) * 1000.0 / fs / frameShiftMs / timeScale, last);
        }
        return last;
    }
};

// The map entry at sample position S (rounded half up). Positions past the end read the
// last entry, which is where every entry past the song already stands (f0len - 1), so the
// map behaves as if extended indefinitely; positions before 0 (or NaN) read entry 0.
double mapAt(const SampleMap& map, double S) {
    const double j = roundHalfUp(S);
    if (!(j > 0.0)) return map.at(0);
    if (j >= static_cast<double>(map.length - 1)) return map.at(map.length - 1);
    return map.at(static_cast<long>(j));
}

struct TimeMaps {
    SampleMap map;
    long points = 0;  // entries 0 .. C of the map, the table of frameStartOf
    long nsyn = 0;
    long length = 0;  // L
};

// Sample position where the map (map[j], j), j = 0 .. C, reaches frame k.
double frameStartOf(const TimeMaps& m, long k) {
    return interp1lAt([&m](long j) { return m.map.at(j); },
                      [](long j) { return static_cast<double>(j); }, m.points,
                      static_cast<double>(k));
}

// Builds the sample-to-frame map, the output length and the table of frame starts. False
// (with the message printed) when the buffer would be too long.
bool buildTimeMaps(TimeMaps& m, const DoubleVector* given, long f0len, long fftl, double fs,
                   double frameShiftMs, double timeScale) {
    const double last = static_cast<double>(f0len - 1);
    const double margin = roundHalfUp(kMapMarginSeconds * fs);
    SampleMap& map = m.map;
    map = SampleMap{nullptr, 0, 0, fs, frameShiftMs, timeScale, last};
    long copied;
    long C;
    if (given == nullptr) {
        const double nsynd = static_cast<double>(f0len) * timeScale * (frameShiftMs / 1000.0) * fs +
                             kBufferPadFftLengths * static_cast<double>(fftl) + 1.0;
        if (!(nsynd + margin < kMaxSynthesisSamples)) {
            spMessage("straight synth: wrong parameter value\n");
            return false;
        }
        spDebug(10, kRoutine, "nsynd = %f, %ld\n", nsynd, static_cast<long>(nsynd));
        m.nsyn = static_cast<long>(roundHalfUp(nsynd));
        copied = m.nsyn;
        map.computed = m.nsyn;
        map.length = m.nsyn + static_cast<long>(margin);
        // The computed entries never decrease: the first that reaches the last frame.
        long lo = 0;
        long hi = copied;
        while (lo < hi) {
            const long mid = lo + (hi - lo) / 2;
            if (map.at(mid) >= last) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        C = lo;
    } else {
        copied = given->length;
        if (!(static_cast<double>(copied) + kBufferPadFftLengths * static_cast<double>(fftl) +
                  margin < kMaxSynthesisSamples)) {
            spMessage("straight synth: wrong parameter value\n");
            return false;
        }
        m.nsyn = static_cast<long>(kBufferPadFftLengths) * fftl + copied;
        map.given = xdvalloc(copied + static_cast<long>(margin));
        map.length = map.given->length;
        std::copy(given->data, given->data + copied, map.given->data);
        for (long j = copied; j < map.length; ++j) map.given->data[j] = last;
        C = copied;
        for (long j = 0; j < copied; ++j) {
            if (map.given->data[j] >= last) {
                C = j;
                break;
            }
        }
    }
    spDebug(10, kRoutine, "nsyn = %ld, cpimap->length = %ld\n", m.nsyn, map.length);
    m.length = C + 1;
    if (map.length == 0) {
        // An empty caller map with no margin: nothing to look frames up in.
        spMessage("Error: straight_synth_tb06ca\n");
        return false;
    }
    m.points = std::min(C + 1, map.length);
    return true;
}

struct Song {
    const double* f0;
    long f0len;
    double G;  // largest spectral value, >= 0
};

struct Progress {
    SynthProgressCallback callback;
    void* userData;
    void report(int32_t percent) const {
        if (callback != nullptr) callback(kProgressSynthesis, percent, userData);
    }
};

// Pitch of the mark on frame `row`: the frame's F0 raised to the floor, or the unvoiced
// stand-in, then (outside legacy mode) the midpoint rule; scaled by pitchScale.
double markPitch(const Song& song, const SampleMap& map, long row, double S, double fs,
                 double pitchScale, int legacyMode) {
    const double* f0 = song.f0;
    const double floorF0 = kMinPulseF0Hz / pitchScale;
    // A NaN F0 steps like an unvoiced frame.
    const double z = f0[row] > 0.0 ? std::max(f0[row], floorF0) : kUnvoicedStepF0Hz;
    double F0p = pitchScale * z;
    if (legacyMode != 1) {
        // Midpoint rule: when this frame and the frame under the tentative next mark are both
        // voiced, take the pitch of the frame halfway between them.
        const double S2 = S + fs / F0p;
        const long Lc = frameOf(mapAt(map, S2), song.f0len);
        if (!(f0[Lc] <= 0.0) && !(f0[row] <= 0.0)) {
            const double t = f0[frameOf((static_cast<double>(Lc + row)) * 0.5, song.f0len)];
            // The second branch has no floor: a very low F0 gives a long step, which the
            // bounded map look-up above and the loop's end test absorb.
            F0p = t > 0.0 ? pitchScale * std::max(t, floorF0) : pitchScale * f0[row];
        }
    }
    // A pitch above Nyquist cannot be a period; holding it there also keeps every step at
    // two samples or more.
    if (std::isnan(F0p)) F0p = pitchScale * kUnvoicedStepF0Hz;
    return std::min(F0p, 0.5 * fs);
}

// What the mark walks of one call read.
struct Walk {
    const Song* song;
    const TimeMaps* maps;
    double fs;
    double pitchScale;
    int legacyMode;
    long maxidx;    // voiced marks stay below this sample
    long lim;       // unvoiced marks stay below this sample
    double burstHop;
};

// One pulse or burst: where it is, which frame's rows it reads, where its noise starts.
struct Event {
    double S;
    double F0p;  // voiced pulses only
    long row;
    int32_t percent;  // its progress report
    uint32_t rng;     // generator state before its first draw
    long p0;          // set once computed
};

// The voiced pass's mark walk: one mark per period, a pulse on every voiced mark.
struct VoicedWalk {
    double S = 0.0;
    double R = 0.0;
    double F = 0.0;  // the last step, which the unvoiced pass starts with
    bool active = false;
};

VoicedWalk startVoiced(const Walk& w) {
    VoicedWalk v;
    v.active = w.maxidx > 0;
    return v;
}

// Advances to the next pulse; false when the pass has ended.
bool nextPulse(VoicedWalk& v, const Walk& w, Event* e) {
    const double* F0 = w.song->f0;
    const long f0len = w.song->f0len;
    const SampleMap& map = w.maps->map;
    while (v.active) {
        if (!(std::ceil(v.R) < static_cast<double>(f0len - 1))) {
            v.active = false;
            break;
        }
        const double S = v.S;
        const long row = frameOf(mapAt(map, S), f0len);
        const double F0p = markPitch(*w.song, map, row, S, w.fs, w.pitchScale, w.legacyMode);
        v.F = w.fs / F0p;
        const bool pulse = F0[row] > 0.0;
        if (pulse) {
            e->S = S;
            e->F0p = F0p;
            e->row = row;
            e->percent = kProgressTablesReady +
                         static_cast<int32_t>(roundHalfUp(S * kProgressVoicedSpan /
                                                          static_cast<double>(w.maxidx)));
        }
        v.S += v.F;
        v.R = static_cast<double>(frameOf(mapAt(map, v.S), f0len));
        // Voicing onset: the first mark after an unvoiced stretch lands where voicing
        // starts, but at least one sample after the mark just processed.
        const long next = static_cast<long>(v.R);
        if (F0[row] == 0.0 && F0[next] > 0.0) {
            for (long j = row; j <= next; ++j) {
                if (F0[j] > 0.0) {
                    v.S = std::max(v.S - v.F + 1.0, frameStartOf(*w.maps, j));
                    break;
                }
            }
        }
        if (!(static_cast<double>(w.maxidx) > v.S)) v.active = false;
        if (pulse) return true;
    }
    return false;
}

// The unvoiced pass's walk: a burst every 1 ms on unvoiced frames. Until the first burst
// the hop is the voiced pass's last step (1 ms when it placed no mark).
struct UnvoicedWalk {
    double S = 0.0;
    double v = 0.0;
    double F = 0.0;
};

UnvoicedWalk startUnvoiced(const Walk& w, double lastVoicedStep) {
    UnvoicedWalk u;
    u.F = lastVoicedStep == 0.0 ? w.burstHop : lastVoicedStep;
    return u;
}

bool nextBurst(UnvoicedWalk& u, const Walk& w, Event* e) {
    const long f0len = w.song->f0len;
    const SampleMap& map = w.maps->map;
    while (std::trunc(u.S) < static_cast<double>(w.lim) &&
           std::trunc(u.v) < static_cast<double>(f0len - 1)) {
        const double S = u.S;
        const long row = frameOf(mapAt(map, S), f0len);
        const bool burst = w.song->f0[row] == 0.0;
        if (burst) {
            e->S = S;
            e->F0p = 0.0;
            e->row = row;
            e->percent = kProgressUnvoicedStart +
                         static_cast<int32_t>(roundHalfUp(S * kProgressUnvoicedSpan /
                                                          static_cast<double>(w.lim)));
            u.F = w.burstHop;
        }
        u.S += u.F;
        u.v = roundHalfUp(mapAt(map, u.S));
        if (burst) return true;
    }
    return false;
}

// A walk with one event of look-ahead.
template <typename State>
struct Marks {
    State state;
    Event next{};
    bool has = false;
    bool ended = false;
};

template <typename State, typename Step>
const Event* peekMark(Marks<State>& m, const Walk& w, Step step) {
    if (!m.has && !m.ended) {
        m.has = step(m.state, w, &m.next);
        m.ended = !m.has;
    }
    return m.has ? &m.next : nullptr;
}

}  // namespace

long ssVoicedPulse(SynthesisTables* t, const PulseSettings& settings, const double* specRow,
                   double floor, const double* apRow, double S, double F0p, double* y) {
    SynthesisScratch& s = t->scratch;
    const long fftl = t->fftl;
    const double T = t->fs / F0p;
    const double* lowCut = nullptr;
    const double* weight = nullptr;
    if (settings.legacyMode == 1) {
        ssLegacyWeight(t->fs, fftl, kLegacyCentreRatio * F0p, kLegacyVoicedSlope / F0p,
                       s.legacyWeight);
        weight = s.legacyWeight;
    } else {
        lowCut = ssLowCutResponseCached(t, T);
    }
    ssEnvelopeCepstrum(t, specRow, weight, floor, s.cepstrum);
    // The pulse spectrum is kept in polar form: log magnitude of bins 0 .. N/2 and the phase
    // of every bin, so that the delay and the random phase are additions.
    ssMinimumPhaseLogSpectrum(t, s.cepstrum, settings.zeroPhase, s.logMagnitude, s.phase);
    for (long k = 1; k < fftl / 2; ++k) s.phase[fftl - k] = -s.phase[k];

    const long p0 = static_cast<long>(roundHalfUp(S));
    const double frac = settings.subSampleShift == 1 ? S - static_cast<double>(p0) : 0.0;
    ssSubSampleDelayPhase(s.phase, t->delayRamp->data, fftl, frac);
    if (settings.randomGroupDelay == 1) {
        if (settings.gdsdFromPeriod == 1) t->gdsd = settings.gdsdPeriodRatio * 1000.0 / F0p;
        ssRandomPhase(t, s.groupDelay);
        for (long k = 0; k < fftl; ++k) s.phase[k] += s.groupDelay[k];
    }
    ssAperiodicWeights(apRow, s.apColumns, fftl, t->aperiodicWeight->data,
                       t->periodicWeight->data);
    ssVoicedMix(t, s.logMagnitude, s.phase, F0p, lowCut, settings.legacyMode == 1 ? 0 : 1, y);
    return p0;
}

long ssUnvoicedBurst(SynthesisTables* t, int zeroPhase, const double* specRow, const double* weight,
                     double floor, double S, double* y) {
    SynthesisScratch& s = t->scratch;
    const size_t rowBytes = static_cast<size_t>(t->fftl / 2 + 1) * sizeof(double);
    // The filter depends on nothing else, so equal bits in give the same filter.
    const bool same = s.burstValid == 1 && s.burstZeroPhase == zeroPhase &&
                      s.burstWeighted == (weight != nullptr ? 1 : 0) &&
                      std::memcmp(&s.burstFloor, &floor, sizeof floor) == 0 &&
                      std::memcmp(s.burstRow, specRow, rowBytes) == 0 &&
                      (weight == nullptr || std::memcmp(s.burstWeight, weight, rowBytes) == 0);
    if (!same) {
        ssEnvelopeCepstrum(t, specRow, weight, floor, s.cepstrum);
        ssMinimumPhaseLogSpectrum(t, s.cepstrum, zeroPhase, s.logMagnitude, s.phase);
        ssBurstFilter(t, s.logMagnitude, s.phase, s.burstRe, s.burstIm, s.burstFilter);
        std::memcpy(s.burstRow, specRow, rowBytes);
        if (weight != nullptr) std::memcpy(s.burstWeight, weight, rowBytes);
        s.burstFloor = floor;
        s.burstZeroPhase = zeroPhase;
        s.burstWeighted = weight != nullptr ? 1 : 0;
        s.burstValid = 1;
    }
    ssBurstFromFilter(t, s.burstRe, s.burstIm, s.burstFilter, y);
    return static_cast<long>(roundHalfUp(S));
}

uint64_t ssVoicedPulseDraws(const PulseSettings& settings, long fftl, double fs, double F0p) {
    const uint64_t groupDelay =
        settings.randomGroupDelay == 1 ? static_cast<uint64_t>(fftl / 2 + 1) : 0;
    const uint64_t noise = static_cast<uint64_t>(ssNoiseDrawCount(fs / F0p));
    return kRandomDrawsPerGauss * (groupDelay + noise);
}

uint64_t ssUnvoicedBurstDraws(double fs) {
    return kRandomDrawsPerGauss * static_cast<uint64_t>(ssNoiseDrawCount(fs / kBurstsPerSecond));
}

namespace {

// Events of each kind computed side by side before they are added to the output.
constexpr long kEventsPerThread = 8;

// Events in flight and their finished samples, fftl per event.
struct Batch {
    std::vector<Event> events;
    std::vector<double> slots;
};

// The events one loop over the pool computes: pulses, then bursts, of one block of frames,
// and how they go into the output. The next loop adds them, beside its own work.
struct EventSet {
    Batch voiced, unvoiced;
    long nVoiced = 0;
    long nUnvoiced = 0;
    bool release = false;  // the block's pulses are all in: let waiting bursts go first
    long frontier = 0;     // where the first pulse after the block starts
    // With a sink: the lowest buffer index the events after this set reach, the waiting
    // bursts aside.
    long settled = 0;
};

// What every event of one call reads, and the per-thread tables it computes with.
struct Synthesis {
    const Walk* walk;
    PulseSettings settings;
    int zeroPhase;
    long fftl;
    double voicedFloor;
    double unvoicedFloor;
    const double* unvoicedWeight;  // legacy unvoiced weight or null
    std::vector<SynthesisTables*> tables;  // one per thread of the pool
    ThreadPool* pool;
    EventSet sets[2];  // used in turn: one computed while the other is added
};

// The output buffer, and the finished bursts that must wait: every sample gets its voiced
// pulses before its unvoiced bursts, each kind in mark order, as the two passes would add
// them one after the other. A burst overlapping a pulse of a later block waits here.
//
// With a sink, the buffer is a window instead: `window` holds buffer indices base ..
// base + window.size() - 1, and the samples below the lowest index any later event can
// reach are handed to the sink and dropped, so memory stays flat at any length.
struct Output {
    DoubleVector* buffer = nullptr;  // the whole buffer, without a sink
    long nsyn = 0;
    long fftl = 0;
    const SynthSampleSink* sink = nullptr;
    std::vector<double> window;
    long base = 0;
    long emitFrom = 0;  // buffer indices emitFrom .. emitTo - 1 are the output's samples
    long emitTo = 0;
    bool failed = false;  // the sink refused samples
    std::vector<double> waiting;  // ring of fftl-sample events
    std::vector<long> waitingP0;
    long head = 0;
    long count = 0;
};

// Samples the window gathers before it hands the settled ones on: 512 KiB, so that the
// window's remainder is moved down rarely.
constexpr long kSettledStretch = long{1} << 16;

void addToOutput(Output& o, const double* y, long p0) {
    if (o.sink == nullptr) {
        addEvent(o.buffer->data, o.nsyn, y, o.fftl, p0);
        return;
    }
    const long start = p0 + 1;
    const long first = std::max(0L, -start);
    const long end = std::min(o.fftl, o.nsyn - start);
    if (end <= first) return;
    const long need = start + end - o.base;
    if (need > static_cast<long>(o.window.size())) {
        o.window.resize(static_cast<size_t>(std::max(need, 2 * static_cast<long>(o.window.size()))), 0.0);
    }
    double* w = o.window.data() + (start - o.base);
    for (long i = first; i < end; ++i) w[i] += y[i];
}

// Hands the window's samples below buffer index `settled` (which no later event reaches) to
// the sink, once a stretch of them has gathered or when `all`.
void handOn(Output& o, long settled, bool all) {
    if (o.sink == nullptr || o.failed) return;
    settled = std::min(settled, o.nsyn);
    const long stretch = o.sink->stretch > 0 ? o.sink->stretch : kSettledStretch;
    if (settled <= o.base || (!all && settled - o.base < stretch)) return;
    const long from = std::max(o.base, o.emitFrom);
    const long to = std::min(settled, o.emitTo);
    if (to > from && o.sink->write(o.window.data() + (from - o.base), to - from, o.sink->userData) != 1) {
        o.failed = true;
        return;
    }
    const long drop = std::min(settled - o.base, static_cast<long>(o.window.size()));
    std::copy(o.window.begin() + drop, o.window.end(), o.window.begin());
    std::fill(o.window.end() - drop, o.window.end(), 0.0);
    o.base = settled;
}

// The lowest buffer index an event at position S may add to (p0 + 1 = roundHalfUp(S) + 1
// and above); the largest long for no event.
long reachOf(const Event* e) {
    if (e == nullptr) return std::numeric_limits<long>::max();
    const double r = std::floor(e->S);
    if (!(r > 0.0)) return 0;
    return r < 9.0e18 ? static_cast<long>(r) : std::numeric_limits<long>::max();
}

void holdBurst(Output& o, const double* y, long p0) {
    const long capacity = static_cast<long>(o.waitingP0.size());
    if (o.count == capacity) {
        // Grow, unrolling the ring. At most fftl / burst hop + 2 bursts ever wait.
        const long grown = std::max(2 * capacity, 8L);
        std::vector<double> data(static_cast<size_t>(grown * o.fftl));
        std::vector<long> p0s(static_cast<size_t>(grown));
        for (long i = 0; i < o.count; ++i) {
            const long k = (o.head + i) % capacity;
            std::copy(o.waiting.begin() + k * o.fftl, o.waiting.begin() + (k + 1) * o.fftl,
                      data.begin() + i * o.fftl);
            p0s[i] = o.waitingP0[k];
        }
        o.waiting.swap(data);
        o.waitingP0.swap(p0s);
        o.head = 0;
    }
    const long k = (o.head + o.count) % static_cast<long>(o.waitingP0.size());
    std::copy(y, y + o.fftl, o.waiting.begin() + k * o.fftl);
    o.waitingP0[k] = p0;
    ++o.count;
}

// Adds, in order, the waiting bursts that end before sample `frontier` + 1, where the next
// voiced pulse starts.
void releaseBursts(Output& o, long frontier) {
    const long capacity = static_cast<long>(o.waitingP0.size());
    while (o.count > 0 && o.waitingP0[o.head] + o.fftl <= frontier) {
        addToOutput(o, o.waiting.data() + o.head * o.fftl, o.waitingP0[o.head]);
        o.head = (o.head + 1) % capacity;
        --o.count;
    }
}

// Adds a set's events to the output as the two passes would, one after the other: its
// pulses; then, once the block's pulses are all in, the waiting bursts that end before the
// next pulse; then its bursts, those that must wait for that pulse held in order.
void addSet(const EventSet& set, Output& o) {
    for (long i = 0; i < set.nVoiced; ++i) {
        addToOutput(o, set.voiced.slots.data() + i * o.fftl, set.voiced.events[i].p0);
    }
    if (set.release) releaseBursts(o, set.frontier);
    long now = 0;
    while (o.count == 0 && now < set.nUnvoiced && set.unvoiced.events[now].p0 + o.fftl <= set.frontier) {
        addToOutput(o, set.unvoiced.slots.data() + now * o.fftl, set.unvoiced.events[now].p0);
        ++now;
    }
    for (long i = now; i < set.nUnvoiced; ++i) {
        holdBurst(o, set.unvoiced.slots.data() + i * o.fftl, set.unvoiced.events[i].p0);
    }
    const long waiting = o.count > 0 ? o.waitingP0[o.head] + 1 : std::numeric_limits<long>::max();
    handOn(o, std::min(set.settled, std::max(waiting, 0L)), false);
}

// One loop over the pool: the previous set's additions (`added`, or none), the row
// source's `pieces` pieces of its next block, and the set's events computed from the
// block's rows, each from its own generator state, into their slots. The additions and
// the row pieces, the longest tasks, are handed out first.
void computeSet(Synthesis& sy, EventSet& set, const SynthRowBlock& block, const SynthRowSource* rows,
                long pieces, const EventSet* added, Output& out, const std::function<void()>& beside) {
    const long adds = added != nullptr ? 1 : 0;
    const long firstEvent = adds + pieces;
    sy.pool->parallelForBeside(firstEvent + set.nVoiced + set.nUnvoiced, [&](long i, int thread) {
        if (i < adds) {
            addSet(*added, out);
            return;
        }
        if (i < firstEvent) {
            rows->piece(i - adds, thread, rows->userData);
            return;
        }
        i -= firstEvent;
        const bool voiced = i < set.nVoiced;
        Batch& b = voiced ? set.voiced : set.unvoiced;
        if (!voiced) i -= set.nVoiced;
        SynthesisTables* t = sy.tables[thread];
        Event& e = b.events[i];
        randomSeed(e.rng);
        const long r = e.row - block.first;
        const double* spectrum = block.spectrum[r];
        const double* ap = block.aperiodicity[r];
        if (rows->make != nullptr) rows->make(&block, static_cast<int32_t>(r), thread, &ap, &spectrum, rows->userData);
        double* slot = b.slots.data() + i * sy.fftl;
        if (voiced) {
            e.p0 = ssVoicedPulse(t, sy.settings, spectrum, sy.voicedFloor, ap, e.S, e.F0p, slot);
        } else {
            e.p0 = ssUnvoicedBurst(t, sy.zeroPhase, spectrum, sy.unvoicedWeight, sy.unvoicedFloor, e.S, slot);
        }
    }, beside);
}

// Replays the two walks to give the reports of the events done so far, in the order the
// two passes give them one after the other, however the events were interleaved.
struct ReportCursor {
    VoicedWalk voiced;
    UnvoicedWalk unvoiced;
    bool voicedDone = false;
    long reported = 0;
};

void reportUpTo(ReportCursor& c, const Walk& w, const Progress& report, long done) {
    Event e;
    while (c.reported < done) {
        if (!c.voicedDone) {
            if (nextPulse(c.voiced, w, &e)) {
                report.report(e.percent);
                ++c.reported;
                continue;
            }
            c.voicedDone = true;
        }
        if (!nextBurst(c.unvoiced, w, &e)) break;
        report.report(e.percent);
        ++c.reported;
    }
}

// Takes up to the batch size of the walk's next events on frames below `end` into the
// batch, handing each its generator state; the number taken.
template <typename State, typename Step, typename Draws>
long takeBatch(Synthesis& sy, Batch& into, Marks<State>& marks, Step step, long end, uint32_t& rng, Draws draws) {
    long n = 0;
    const long batch = static_cast<long>(into.events.size());
    while (n < batch) {
        const Event* e = peekMark(marks, *sy.walk, step);
        if (e == nullptr || e->row >= end) break;
        into.events[n] = *e;
        into.events[n].rng = rng;
        rng = randomStateAfter(rng, draws(*e));
        marks.has = false;
        ++n;
    }
    return n;
}

// The voiced pass's last step and its draws: the unvoiced pass starts from both.
void walkVoicedPass(const Walk& w, const PulseSettings& settings, long fftl, double* lastStep,
                    uint64_t* draws) {
    VoicedWalk v = startVoiced(w);
    Event e;
    uint64_t total = 0;
    while (nextPulse(v, w, &e)) total += ssVoicedPulseDraws(settings, fftl, w.fs, e.F0p);
    *lastStep = v.F;
    *draws = total;
}

bool isNullSlot(const double* p) { return p == nullptr; }

// Flags the rows first .. end - 1 that the walk's events read and moves the walk past them.
// The marks depend on the F0 contour and the maps only, so a copy of a walk run ahead
// tells which rows the events taken from the walk itself will read.
template <typename State, typename Step>
void flagReadRows(Marks<State>& marks, const Walk& w, Step step, long first, long end, uint8_t* wanted) {
    while (const Event* e = peekMark(marks, w, step)) {
        if (e->row >= end) break;
        if (e->row >= first) wanted[e->row - first] = 1;
        marks.has = false;
    }
}

// Asks for the output buffer in huge pages where the system allows it: the overlap-add
// touches it front to back, tens of MB, and with small pages every thread adding into a
// fresh stretch takes a page fault per 4 KiB, contending for the process's page tables.
void adviseHugePages(double* data, long length) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data + length) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)length;
#endif
}

// The synthesis over a row source; see xstraightSynthTB07ca. Without a sink the result is
// a new vector; with one the samples go to the sink and the result is their number (-1 on
// failure).
struct Result {
    DoubleVector* signal = nullptr;
    long streamed = -1;
};

Result synthesize(const SynthRowSource* rows, const DoubleVector* f0,
                  const DoubleVector* cpimap, double pitchScale, double frequencyScale,
                  double timeScale, double gdbw, double gdsd, double gdCornerFrequency,
                  double gdsdPeriodRatio, double frameShiftMs, double fs,
                  int subSampleShift, int zeroPhase, int randomGroupDelay,
                  int gdsdFromPeriod, int legacyMode, const SynthSampleSink* sink,
                  SynthProgressCallback progress, void* userData) {
    // 1. Validation.
    if (rows == nullptr || rows->fetch == nullptr || f0 == nullptr) {
        spMessage("straight synth: wrong format of analysis data\n");
        return {};
    }
    const long cols = rows->specCols;
    const long fftl = 2 * cols - 2;
    const long f0len = std::min(static_cast<long>(rows->frames), f0->length);
    // Every synthesised frame needs a row with at least one band.
    if (!isPowerOfTwo(fftl) || rows->apCols < 1 || rows->blockFrames < 0) {
        spMessage("straight synth: wrong format of analysis data\n");
        return {};
    }
    // Zero is refused outright; negative and non-finite values would run the marks
    // backwards or nowhere, so they are refused with it.
    if (!isUsable(frameShiftMs) || !isUsable(fs) || !isUsable(pitchScale) ||
        !isUsable(frequencyScale) || !isUsable(timeScale)) {
        spMessage("straight synth: wrong parameter value\n");
        return {};
    }

    // 2. Transforms (planned once per thread, inside the tables, before any pulse), the
    // tables made side by side on the source's pool when it has one.
    const int threads = rows->pool != nullptr ? rows->pool->size() : defaultThreadCount();
    Synthesis sy;
    sy.tables.assign(static_cast<size_t>(threads), nullptr);
    auto makeTables = [&](long i, int) {
        sy.tables[static_cast<size_t>(i)] =
            xssNewSynthesisTables(fftl, fs, frequencyScale, gdbw, gdsd, gdCornerFrequency);
    };
    if (rows->pool != nullptr) {
        rows->pool->parallelFor(threads, makeTables);
    } else {
        for (int i = 0; i < threads; ++i) makeTables(i, 0);
    }
    if (std::find(sy.tables.begin(), sy.tables.end(), nullptr) != sy.tables.end()) {
        for (SynthesisTables* made : sy.tables) ssFreeSynthesisTables(made);
        spMessage("straight analysis: cannot initialize FFT.\n");
        return {};
    }
    SynthesisTables* t = sy.tables[0];
    auto freeTables = [&sy] {
        for (SynthesisTables* made : sy.tables) ssFreeSynthesisTables(made);
    };
    const Progress report{progress, userData};
    report.report(kProgressStart);

    // 3. Time maps.
    TimeMaps maps;
    if (!buildTimeMaps(maps, cpimap, f0len, fftl, fs, frameShiftMs, timeScale)) {
        xdvfree(maps.map.given);
        freeTables();
        return {};
    }
    report.report(kProgressMapsReady);
    const long nsyn = maps.nsyn;
    Output out;
    out.nsyn = nsyn;
    out.fftl = fftl;
    // Sample n is buffer index fftl/2 + n; past the buffer the output is zeros.
    const long kept = std::clamp(nsyn - fftl / 2, 0L, maps.length);
    if (sink == nullptr) {
        out.buffer = xdvalloc(nsyn);
        adviseHugePages(out.buffer->data, nsyn);
    } else {
        out.sink = sink;
        out.emitFrom = fftl / 2;
        out.emitTo = fftl / 2 + kept;
    }

    // 5. Statistics.
    const Song song{f0->data, f0len, rows->spectrumMax};
    double sumF0 = 0.0;
    long voiced = 0;
    for (long k = 0; k < f0len; ++k) {
        if (f0->data[k] > 0.0) {
            sumF0 += f0->data[k];
            ++voiced;
        }
    }
    const double meanF0 = voiced > 0 ? sumF0 / static_cast<double>(voiced) : kDefaultMeanF0Hz;
    report.report(kProgressTablesReady);

    // 6.
    const double apff = static_cast<double>(rows->apCols - 1) / static_cast<double>(cols - 1);
    for (SynthesisTables* each : sy.tables) ssSetAperiodicityLayout(each, rows->apCols, apff);
    const long maxidx = nsyn - fftl - kMarkEndMargin;
    spDebug(10, kRoutine, "apff = %f, maxidx = %ld, f0len = %ld\n", apff, maxidx, f0len);

    const Walk walk{&song, &maps, fs, pitchScale, legacyMode, maxidx, nsyn - fftl - 1,
                    std::max(fs / kBurstsPerSecond, 1.0)};
    sy.walk = &walk;
    sy.settings = PulseSettings{subSampleShift, zeroPhase,  randomGroupDelay,
                                gdsdFromPeriod, legacyMode, gdsdPeriodRatio};
    sy.zeroPhase = zeroPhase;
    sy.fftl = fftl;
    sy.voicedFloor = song.G * kVoicedFloorRatio;
    sy.unvoicedFloor = song.G * kUnvoicedFloorRatio;
    sy.unvoicedWeight = nullptr;
    if (legacyMode == 1) {
        const double A = kLegacyCentreRatio * meanF0 * pitchScale;
        ssLegacyWeight(fs, fftl, A, kLegacyUnvoicedSlope / A, t->scratch.legacyUnvoicedWeight);
        sy.unvoicedWeight = t->scratch.legacyUnvoicedWeight;
    }
    std::unique_ptr<ThreadPool> ownPool = rows->pool != nullptr ? nullptr : std::make_unique<ThreadPool>(threads);
    sy.pool = rows->pool != nullptr ? rows->pool : ownPool.get();
    for (EventSet& set : sy.sets) {
        for (Batch* b : {&set.voiced, &set.unvoiced}) {
            b->events.resize(static_cast<size_t>(kEventsPerThread * threads));
            b->slots.resize(b->events.size() * static_cast<size_t>(fftl));
        }
    }

    // 7-9. The voiced pass (one mark per period, a pulse on every voiced mark) and the
    // unvoiced pass (a burst every 1 ms on unvoiced frames), block by block of frames. The
    // generator's stream runs through the voiced pass and then the unvoiced pass, so the
    // bursts' draws start where the whole voiced pass's draws end.
    double lastVoicedStep = 0.0;
    uint64_t voicedDraws = 0;
    walkVoicedPass(walk, sy.settings, fftl, &lastVoicedStep, &voicedDraws);
    const uint32_t start = randomCurrentState();
    uint32_t voicedRng = start;
    uint32_t unvoicedRng = randomStateAfter(start, voicedDraws);
    Marks<VoicedWalk> pulses;
    pulses.state = startVoiced(walk);
    Marks<UnvoicedWalk> bursts;
    bursts.state = startUnvoiced(walk, lastVoicedStep);
    ReportCursor cursor{startVoiced(walk), startUnvoiced(walk, lastVoicedStep)};
    long done = 0;
    const uint64_t burstDraws = ssUnvoicedBurstDraws(fs);
    auto pulseDraws = [&](const Event& e) { return ssVoicedPulseDraws(sy.settings, fftl, fs, e.F0p); };
    auto burstDrawsOf = [burstDraws](const Event&) { return burstDraws; };

    // A caller's map need not be monotonic, so its rows may come in any order: one block.
    const long blockFrames = cpimap != nullptr ? std::max(f0len, 1L)
                             : rows->blockFrames > 0 ? rows->blockFrames
                                                     : kDefaultRowBlockFrames;
    // A source that makes its blocks in steps on our pool makes block b + 1 while block b's
    // events are computed; its blocks alternate between the two sets of slots.
    const bool stepped = rows->pool != nullptr && sy.pool == rows->pool && rows->start != nullptr &&
                         rows->piece != nullptr && rows->end != nullptr;
    const size_t slotCount = static_cast<size_t>(std::min(blockFrames, f0len));
    std::vector<const double*> spectrumSlots[2] = {std::vector<const double*>(slotCount),
                                                   std::vector<const double*>(slotCount)};
    std::vector<const double*> apSlots[2] = {std::vector<const double*>(slotCount),
                                             std::vector<const double*>(slotCount)};
    // The rows each block's events read, flagged by copies of the walks run two blocks ahead
    // (block k's flags in wanted[k % 3]), beside the loops of the block two before.
    std::vector<uint8_t> wanted[3] = {std::vector<uint8_t>(slotCount), std::vector<uint8_t>(slotCount),
                                      std::vector<uint8_t>(slotCount)};
    Marks<VoicedWalk> flagPulses = pulses;
    Marks<UnvoicedWalk> flagBursts = bursts;
    long flaggedTo = 0;  // the first frame not flagged yet
    auto flagNextBlock = [&] {
        if (flaggedTo >= f0len || rows->make != nullptr) return;
        const long count = std::min(blockFrames, f0len - flaggedTo);
        std::vector<uint8_t>& w = wanted[(flaggedTo / blockFrames) % 3];
        std::fill(w.begin(), w.end(), 0);
        flagReadRows(flagPulses, walk, nextPulse, flaggedTo, flaggedTo + count, w.data());
        flagReadRows(flagBursts, walk, nextBurst, flaggedTo, flaggedTo + count, w.data());
        flaggedTo += count;
    };
    flagNextBlock();
    flagNextBlock();
    auto blockAt = [&](long first, int set) {
        std::fill(spectrumSlots[set].begin(), spectrumSlots[set].end(), nullptr);
        std::fill(apSlots[set].begin(), apSlots[set].end(), nullptr);
        const long count = std::min(blockFrames, f0len - first);
        const uint8_t* flags = rows->make != nullptr ? nullptr : wanted[(first / blockFrames) % 3].data();
        return SynthRowBlock{static_cast<int32_t>(first), static_cast<int32_t>(count), spectrumSlots[set].data(),
                             apSlots[set].data(), flags};
    };
    auto filled = [rows](const SynthRowBlock& b) {
        if (rows->make != nullptr) return true;
        return std::none_of(b.spectrum, b.spectrum + b.count, isNullSlot) &&
               std::none_of(b.aperiodicity, b.aperiodicity + b.count, isNullSlot);
    };
    // A whole block from the source, in steps or at once.
    auto fetchWhole = [&](SynthRowBlock& b) {
        if (!stepped) return rows->fetch(&b, rows->userData) == 1 && filled(b);
        const long pieces = rows->start(&b, rows->userData);
        if (pieces < 0) return false;
        sy.pool->parallelFor(pieces, [rows](long i, int thread) { rows->piece(i, thread, rows->userData); });
        return rows->end(&b, rows->userData) == 1 && filled(b);
    };
    int rowSet = 0;    // the slots of the block's rows
    int eventSet = 0;  // the next set of events to compute
    const EventSet* added = nullptr;  // the set computed last, added in the next loop
    SynthRowBlock block{};
    bool ok = true;
    bool nextReady = false;  // block holds the rows of the block at `first`
    for (long first = 0; first < f0len && ok; first += blockFrames) {
        if (!nextReady) {
            block = blockAt(first, rowSet);
            if (!fetchWhole(block)) {
                ok = false;
                break;
            }
        }
        const long end = first + block.count;
        // The next block's rows begin now and are made beside this block's first events.
        SynthRowBlock next{};
        long pieces = 0;
        nextReady = false;
        bool nextStarted = false;
        bool nextFailed = false;
        if (stepped && end < f0len) {
            next = blockAt(end, 1 - rowSet);
            pieces = rows->start(&next, rows->userData);
            nextFailed = pieces < 0;
            nextStarted = !nextFailed;
            if (nextFailed) pieces = 0;
        }
        // The block's events go in sets, a loop over the pool each: its pulses first, then
        // its bursts; every block has a set that lets the waiting bursts go.
        bool voicedDone = false;
        bool burstsDone = false;
        bool flaggedAhead = false;
        bool released = false;
        long frontier = 0;
        while (!burstsDone) {
            EventSet& set = sy.sets[eventSet];
            set.nVoiced = 0;
            set.nUnvoiced = 0;
            set.release = false;
            if (!voicedDone) {
                set.nVoiced = takeBatch(sy, set.voiced, pulses, nextPulse, end, voicedRng, pulseDraws);
                const Event* nextVoiced = peekMark(pulses, walk, nextPulse);
                voicedDone = nextVoiced == nullptr || nextVoiced->row >= end;
                if (voicedDone) {
                    frontier = nextVoiced != nullptr ? static_cast<long>(roundHalfUp(nextVoiced->S))
                                                     : std::numeric_limits<long>::max();
                }
            }
            if (voicedDone) {
                set.release = !released;
                released = true;
                set.frontier = frontier;
                set.nUnvoiced = takeBatch(sy, set.unvoiced, bursts, nextBurst, end, unvoicedRng, burstDrawsOf);
                const Event* nextUnvoiced = peekMark(bursts, walk, nextBurst);
                burstsDone = nextUnvoiced == nullptr || nextUnvoiced->row >= end;
            }
            if (sink != nullptr) {
                set.settled = std::min(reachOf(peekMark(pulses, walk, nextPulse)),
                                       reachOf(peekMark(bursts, walk, nextBurst)));
            }
            // The added set's reports go out on this thread while the pool computes, and the
            // block's first loop flags the rows of the block two ahead.
            const long reportTo = added != nullptr ? done + added->nVoiced + added->nUnvoiced : done;
            const bool flag = !flaggedAhead;
            flaggedAhead = true;
            computeSet(sy, set, block, rows, pieces, added, out, [&] {
                reportUpTo(cursor, walk, report, reportTo);
                if (flag) flagNextBlock();
            });
            done = reportTo;
            pieces = 0;
            added = &set;
            eventSet = 1 - eventSet;
            if (out.failed) break;
        }
        if (out.failed) {
            ok = false;
            break;
        }
        // The next block ends once this block's events are computed: a source whose events
        // make their rows keeps this block's analyses until then.
        if (nextStarted) {
            nextReady = rows->end(&next, rows->userData) == 1 && filled(next);
            nextFailed = !nextReady;
        }
        if (nextFailed) {
            ok = false;
            break;
        }
        if (nextReady) {
            block = next;
            rowSet = 1 - rowSet;
        }
    }
    if (ok && added != nullptr) {
        addSet(*added, out);
        reportUpTo(cursor, walk, report, done += added->nVoiced + added->nUnvoiced);
    }
    if (!ok) {
        spMessage(out.failed ? "straight synthesis: cannot keep the samples\n"
                             : "straight synthesis: cannot read the frames\n");
    }
    // The generator ends where the two passes, run one after the other, leave it.
    randomSeed(unvoicedRng);
    xdvfree(maps.map.given);
    freeTables();
    if (!ok) {
        xdvfree(out.buffer);
        return {};
    }
    releaseBursts(out, std::numeric_limits<long>::max());

    // 10. Output: sample n is buffer index fftl/2 + n; the buffer becomes the result, or
    // the rest of the window and the zeros past the buffer go to the sink.
    if (sink != nullptr) {
        handOn(out, nsyn, true);
        const std::vector<double> zeros(static_cast<size_t>(std::min(maps.length - kept, kSettledStretch)), 0.0);
        for (long n = kept; n < maps.length && !out.failed;) {
            const long count = std::min(maps.length - n, static_cast<long>(zeros.size()));
            out.failed = sink->write(zeros.data(), count, sink->userData) != 1;
            n += count;
        }
        if (out.failed) {
            spMessage("straight synthesis: cannot keep the samples\n");
            return {};
        }
        report.report(kProgressDone);
        return Result{nullptr, maps.length};
    }
    DoubleVector* result = out.buffer;
    if (maps.length <= nsyn) {
        std::memmove(result->data, result->data + fftl / 2, static_cast<size_t>(kept) * sizeof(double));
        std::fill(result->data + kept, result->data + maps.length, 0.0);
        result->length = maps.length;
    } else {
        result = xdvalloc(maps.length);
        std::copy(out.buffer->data + fftl / 2, out.buffer->data + fftl / 2 + kept, result->data);
        xdvfree(out.buffer);
    }
    report.report(kProgressDone);
    return Result{result, maps.length};
}

}  // namespace

DoubleVector* xstraightSynthTB07ca(const DoubleMatrix* specgram, const DoubleVector* f0,
                                   const DoubleMatrix* ap, const DoubleVector* cpimap,
                                   double pitchScale, double frequencyScale, double timeScale,
                                   double gdbw, double gdsd, double gdCornerFrequency,
                                   double gdsdPeriodRatio, double frameShiftMs, double fs,
                                   int subSampleShift, int zeroPhase, int randomGroupDelay,
                                   int gdsdFromPeriod, int legacyMode,
                                   SynthProgressCallback progress, void* userData) {
    SynthMatrixRows matrices;
    SynthRowSource rows;
    // The aperiodicity must cover every synthesised frame.
    const bool usable = specgram != nullptr && f0 != nullptr && ap != nullptr &&
                        ap->rows >= std::min(specgram->rows, f0->length) &&
                        straightRowSourceFromMatrices(&rows, &matrices, specgram, ap) == 1;
    return synthesize(usable ? &rows : nullptr, f0, cpimap, pitchScale, frequencyScale, timeScale,
                      gdbw, gdsd, gdCornerFrequency, gdsdPeriodRatio, frameShiftMs, fs,
                      subSampleShift, zeroPhase, randomGroupDelay, gdsdFromPeriod, legacyMode,
                      nullptr, progress, userData)
        .signal;
}

DoubleVector* xstraightSynthRows(const SynthRowSource* rows, const DoubleVector* f0,
                                 double pitchScale, double frequencyScale, double timeScale,
                                 double gdbw, double gdsd, double gdCornerFrequency,
                                 double gdsdPeriodRatio, double frameShiftMs, double fs,
                                 int subSampleShift, int zeroPhase, int randomGroupDelay,
                                 int gdsdFromPeriod, int legacyMode,
                                 SynthProgressCallback progress, void* userData) {
    return synthesize(rows, f0, nullptr, pitchScale, frequencyScale, timeScale, gdbw, gdsd,
                      gdCornerFrequency, gdsdPeriodRatio, frameShiftMs, fs, subSampleShift,
                      zeroPhase, randomGroupDelay, gdsdFromPeriod, legacyMode, nullptr, progress, userData)
        .signal;
}

double xstraightSynthWindowSamples(long fftl, double fs, double frameShiftMs, long blockFrames, int threads) {
    const double block = static_cast<double>(std::max(blockFrames, 1L)) * frameShiftMs / 1000.0 * fs;
    const double longestStep = fs / std::min(kMinPulseF0Hz, kUnvoicedStepF0Hz);
    const double events = static_cast<double>(kEventsPerThread * std::max(threads, 1));
    return block + (events + 2.0) * longestStep + 2.0 * static_cast<double>(fftl) +
           static_cast<double>(kSettledStretch);
}

long xstraightSynthRowsToSink(const SynthRowSource* rows, const DoubleVector* f0, const SynthSampleSink* sink,
                              double pitchScale, double frequencyScale, double timeScale,
                              double gdbw, double gdsd, double gdCornerFrequency,
                              double gdsdPeriodRatio, double frameShiftMs, double fs,
                              int subSampleShift, int zeroPhase, int randomGroupDelay,
                              int gdsdFromPeriod, int legacyMode,
                              SynthProgressCallback progress, void* userData) {
    if (sink == nullptr || sink->write == nullptr) {
        spMessage("straight synth: wrong format of analysis data\n");
        return -1;
    }
    return synthesize(rows, f0, nullptr, pitchScale, frequencyScale, timeScale, gdbw, gdsd,
                      gdCornerFrequency, gdsdPeriodRatio, frameShiftMs, fs, subSampleShift,
                      zeroPhase, randomGroupDelay, gdsdFromPeriod, legacyMode, sink, progress, userData)
        .streamed;
}

namespace {

int dispatchProgress(int32_t kind, int32_t percent, void* userData) {
    return straightCallbackDispatch(kind, percent, static_cast<StraightConfig*>(userData));
}

}  // namespace

namespace {

// The records' song synthesised over `rows`, into the record's signal or, with a sink, to
// the sink.
Result synthesizeRecords(StraightConfig* config, StraightSource* source, const SynthRowSource* rows,
                         const SynthSampleSink* sink, StraightSynth* synth, double pitchScale,
                         double frequencyScale, double timeScale) {
    spDebug(50, "straightSynthCompute", "in\n");
    synth->status = kSynthStatusRunning;
    xdvfree(synth->signal);
    synth->signal = nullptr;
    const StraightSynthParams& p = synth->params;
    const int legacyMode = p.engineVersionId >= 0 && p.engineVersionId <= kEngine1008 ? 1 : 0;
    const DoubleVector* f0 = source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
    const Result r = synthesize(rows, f0, nullptr, pitchScale, frequencyScale, timeScale, p.gdbw, p.gdsd,
                                p.gdCornerFrequency, p.gdsdPeriodRatio, config->params.frameShiftMs,
                                config->params.samplingFrequency, 1, p.zeroPhase, p.randomGroupDelay,
                                p.gdsdFromPeriod, legacyMode, sink, dispatchProgress, config);
    synth->status = kSynthStatusDone;
    if (sink != nullptr ? r.streamed < 0 : r.signal == nullptr) {
        spMessage("straight synthesis failed\n");
    } else {
        spDebug(10, "straightSynthCompute", "straight synthesis done\n");
    }
    return r;
}

}  // namespace

int straightSynthComputeStreamed(StraightConfig* config, StraightSource* source,
                                 const SynthRowSource* rows, StraightSynth* synth,
                                 double pitchScale, double frequencyScale, double timeScale) {
    if (config == nullptr || source == nullptr || synth == nullptr) return 0;
    synth->signal =
        synthesizeRecords(config, source, rows, nullptr, synth, pitchScale, frequencyScale, timeScale).signal;
    return synth->signal != nullptr ? 1 : 0;
}

long straightSynthComputeToSink(StraightConfig* config, StraightSource* source, const SynthRowSource* rows,
                                const SynthSampleSink* sink, StraightSynth* synth, double pitchScale,
                                double frequencyScale, double timeScale) {
    if (config == nullptr || source == nullptr || synth == nullptr || sink == nullptr || sink->write == nullptr) {
        return -1;
    }
    return synthesizeRecords(config, source, rows, sink, synth, pitchScale, frequencyScale, timeScale).streamed;
}

int straightSynthCompute(StraightConfig* config, StraightSource* source, StraightSpecgram* specgram,
                         StraightSynth* synth, double pitchScale, double frequencyScale,
                         double timeScale) {
    if (config == nullptr || source == nullptr || specgram == nullptr || synth == nullptr) return 0;
    SynthMatrixRows matrices;
    SynthRowSource rows;
    const DoubleVector* f0 = source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
    // The aperiodicity must cover every synthesised frame.
    const bool usable = specgram->specgram != nullptr && f0 != nullptr && source->ap != nullptr &&
                        source->ap->rows >= std::min(specgram->specgram->rows, f0->length) &&
                        straightRowSourceFromMatrices(&rows, &matrices, specgram->specgram,
                                                      source->ap) == 1;
    return straightSynthComputeStreamed(config, source, usable ? &rows : nullptr, synth,
                                        pitchScale, frequencyScale, timeScale);
}
