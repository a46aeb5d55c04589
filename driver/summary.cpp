/*
 * Builds the closing line's text in two steps: findSilentNotes counts the notes and gathers
 * reasons, and describeRender joins those with the duration into one bracketed phrase. The
 * unreadable check asks the plan's store, so the plan must still be in the job when the counting
 * runs.
 */
#include "driver/summary.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "driver/render_job.h"
#include "driver/song_plan.h"
#include "sequence/note_manager.h"
#include "signal/audio_writer.h"
#include "signal/message_text.h"
#include "voicebank/analysis_store.h"
#include "voicebank/voicebank_table.h"

namespace {

// Reasons named in the summary; the rest are "…" (a line, not a report).
constexpr size_t kReasonsShown = 3;

}  // namespace

SilentNotes findSilentNotes(const RenderJob& job) {
    SilentNotes s;
    const NoteManager* notes = job.noteList();
    if (notes == nullptr) return s;
    const std::string table = job.tablePath.empty() ? std::string("the voicebank table") : job.tablePath;
    std::set<std::string> named;
    for (const auto& [clock, note] : notes->notes()) {
        ++s.notes;
        std::string reason;
        if (findVoice(note->lyric) == nullptr) {
            // Escaped because a control character in a lyric or path could break the one-line
            // summary.
            reason = "lyric \"" + spEscapeControls(note->lyric) + "\" not in " + spEscapeControls(table);
        } else if (job.plan != nullptr && job.plan->store != nullptr && job.plan->store->unreadable(note->lyric)) {
            reason = "lyric \"" + spEscapeControls(note->lyric) + "\": " +
                     spEscapeControls(job.analysisDir + note->lyric) + ".stf unreadable";
        } else {
            continue;
        }
        ++s.silent;
        // Five notes on one missing lyric add 5 to silent but only one reason.
        if (named.insert(note->lyric).second) s.reasons.push_back(reason);
    }
    return s;
}

std::string formatDuration(double seconds) {
    // Rounding comes before the split, so 59.7 gives 1:00 and not 0:60; negative, infinite and NaN
    // lengths count as 0.
    const long long total = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    char text[48];
    if (total >= 3600) {
        // 3725 seconds gives 1:02:05.
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string describeRender(const SilentNotes& silent, double seconds, bool outputSilent) {
    std::string text = "(";
    text += formatDuration(seconds);
    text += ", ";
    text += std::to_string(silent.notes);
    text += silent.notes == 1 ? " note" : " notes";
    if (silent.silent > 0) {
        text += "; ";
        text += std::to_string(silent.silent);
        text += " silent: ";
        for (size_t i = 0; i < silent.reasons.size() && i < kReasonsShown; ++i) {
            if (i > 0) text += ", ";
            text += silent.reasons[i];
        }
        // With five reasons, three are printed and the ellipsis stands for the other two.
        if (silent.reasons.size() > kReasonsShown) text += ", \u2026";
    }
    if (outputSilent) text += "; the output is silent";
    text += ")";
    return text;
}
