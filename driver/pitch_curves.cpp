/*
 * Computes the pitch and the gain of single frames from the job's notes and controller curves,
 * keeping no state between calls. The AtFrame functions look up the sounding note and pass it,
 * possibly null, to the OfNote functions, which combine the note's own shape with the curves at
 * the frame's tick. Vibrato feeds both results: as semitones in the pitch and as a small added
 * term in the loudness.
 */
#include "driver/pitch_curves.h"

#include <cmath>
#include <cstdint>

#include "driver/render_job.h"
#include "sequence/event_manager.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"

namespace {

// The sine arguments of the vibrato and the attack use this value, not pi.
constexpr double kPiApprox = 3.14159216;
// Vibrato depth and rate units: 1/128.
constexpr double kOneOver128 = 0.0078125;
// One semitone as a power of two.
constexpr double kOneTwelfth = 0.08333333333333333;
// A bend of +-8192 at sensitivity s moves the pitch by s semitones: 8192 * 12.
constexpr double kBendUnit = 98304.0;
// Dynamics curve unit: 64 means 1.0.
constexpr double kDynamicsUnit = 0.015625;
// Glide into the next note and release ramp lengths, and the attack, in milliseconds.
constexpr double kGlideMs = 50.0;
constexpr double kReleaseMs = 100.0;
constexpr double kAttackMs = 150.0;

// trunc toward zero into the 32-bit range; NaN gives 0.
int32_t truncToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

const NoteManager* notesOf(const RenderJob& job) { return job.noteList(); }

}  // namespace

// At fp 1 and tempo 120, frame 1000 is tick 960. The product is formed in double from the first
// factor on, so a long song cannot overflow before the limit is applied.
int32_t frameTick(int32_t i, double fp, double tempo) {
    return truncToInt32(i * fp * tempo * 8 / 1000);
}

int32_t controllerValue(int index, const RenderJob& job, int32_t i, double fp) {
    if (index < 0 || index >= 5) return -1;
    const int32_t t = frameTick(i, fp, job.tempo);
    const EventManager* curve = job.section(kBpLists[index].section);
    // Here -1 means a missing curve, while the -1 from valueAt below means no point is in force
    // and selects the default.
    if (curve == nullptr) return -1;
    const int32_t v = curve->valueAt(t);
    return v == -1 ? kBpLists[index].defaultValue : v;
}

double vibratoAt(const Note& n, const RenderJob& job, int32_t i, double fp) {
    const double tempo = job.tempo;
    // This inverts frameTick: clock 960 at tempo 120 and fp 1 is frame 1000. The depth and rate
    // curves are then read at ticks counted from the note's own clock, not from the song's start.
    const double onFrame = std::trunc(n.clock * 0.125 / tempo * 1000 / fp);
    const double d = static_cast<double>(i) - onFrame;
    const double ms = fp * d;
    const int32_t t = truncToInt32(ms * tempo * 8 / 1000);
    const double depth = n.vibratoDepth.valueAt(t);
    const double rate = n.vibratoRate.valueAt(t);
    const double delay = n.vibratoDelay / tempo * 0.125 * 1000 / fp;
    // At rate 128 the sine completes a cycle in about 160 frames; depth 128 swings it by one
    // semitone either way.
    const double phase = (d - delay) * kPiApprox * rate * kOneOver128 / 80;
    return std::sin(phase) * depth * kOneOver128;
}

double noteF0(const Note* n, const RenderJob& job, int32_t i, double fp) {
    if (n == nullptr) return 0.0;
    const int number = n->noteNumber > kMaxNoteNumber ? kMaxNoteNumber : n->noteNumber;
    return job.noteFrequency[number] * std::pow(2.0, vibratoAt(*n, job, i, fp) * kOneTwelfth);
}

double f0OfNote(const Note* n, const RenderJob& job, int32_t i, double fp) {
    if (n == nullptr) return 0.0;
    double f = noteF0(n, job, i, fp);
    if (n->overlapsNext && n->next != nullptr && (static_cast<double>(n->endFrame) - i) * fp < kGlideMs) {
        // q is the frame where the glide starts, so r falls from 1 there to 0 at the note's end.
        // Halfway, 200 Hz gliding to 400 Hz gives their geometric mean, about 283 Hz.
        const double q = n->endFrame - kGlideMs / fp;
        const double r = (static_cast<double>(n->endFrame) - i) / (n->endFrame - q);
        f = std::pow(noteF0(n->next, job, i, fp), 1 - r) * std::pow(f, r);
    }
    // 64-bit operands keep the product of two 32-bit values from overflowing. A bend of 4096 at
    // sensitivity 2 gives 8192 / 98304 = 1/12 octave, one semitone.
    const int64_t pb = controllerValue(0, job, i, fp);
    const int64_t pbs = controllerValue(1, job, i, fp);
    return std::pow(2.0, static_cast<double>(pbs * pb) / kBendUnit) * f;
}

double f0AtFrame(const RenderJob& job, int32_t i, double fp) {
    const NoteManager* notes = notesOf(job);
    return f0OfNote(notes ? notes->noteAtFrame(i) : nullptr, job, i, fp);
}

double noteLoudness(const Note& n, const RenderJob& job, int32_t i, double fp) {
    // Accent 50 gives 1.25, accent 100 gives 2.25 and accent 0 gives 0.75.
    const double accentFactor = std::pow(2.0, (n.accent - 50) / 50.0) + 0.25;
    const double keep = 1 - n.decGainRate / 100.0;
    const double span = static_cast<double>(n.endFrame) - n.startFrame;
    double attack = std::trunc(kAttackMs / fp);
    if (span < attack) attack = span;
    const double d = static_cast<double>(i) - n.startFrame;
    double base;
    if (d <= attack) {
        const double l = d / attack;
        base = 1 + std::sin(kPiApprox / attack) * (l + (1 - l) * accentFactor);
    } else {
        // The level falls in a straight line from 1 to keep: with decGainRate 20 it is 0.9
        // halfway. When the attack was cut to the note's span, frames up to its end take the
        // branch above, so this zero divisor is not reached there.
        const double s = (d - attack) / (span - attack);
        base = (1 - s) + keep * s;
    }
    const double v = base + 0.1 * vibratoAt(n, job, i, fp);
    // A note that overlaps the next one gets no release ramp and keeps its level to its end.
    if (n.overlapsNext) return v;
    const double release = n.endFrame - kReleaseMs / fp;
    if (i < release) return v;
    // A note shorter than the release starts its ramp at its own first frame: 60 frames at fp 1
    // fade over all 60, reaching half at frame 30 of the note.
    double o = std::trunc(release);
    if (o < n.startFrame) o = n.startFrame;
    return v * (1 - (i - o) / (n.endFrame - o));
}

double gainOfNote(const Note* n, const RenderJob& job, int32_t i, double fp) {
    if (n == nullptr) return 1.0;
    const double g = noteLoudness(*n, job, i, fp);
    // Dynamics 32 with loudness 1 gives a gain of 0.5.
    return controllerValue(2, job, i, fp) * kDynamicsUnit * g;
}

double gainAtFrame(const RenderJob& job, int32_t i, double fp) {
    const NoteManager* notes = notesOf(job);
    return gainOfNote(notes ? notes->noteAtFrame(i) : nullptr, job, i, fp);
}
