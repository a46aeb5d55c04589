/*
 * Reads a voicebank's table, turns it into jobs with planVoicebank, and writes one analysis file
 * per job. Jobs are grouped by recording so that the samples are loaded once and shared by the
 * jobs cut from them. One RunReport is passed down the whole run, and a failed job or recording is
 * logged and counted there while the loop goes on to the next. Only an unreadable table, or cuts
 * without a separate output directory, end the run early, and both are settled before anything is
 * written. When an output directory is given, its table is written before the analyses.
 */
#include "analyze/voicebank_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "analyze/analysis.h"
#include "analyze/output_file.h"
#include "analyze/recording.h"
#include "analyze/segment_analysis.h"
#include "analyze/source_table.h"
#include "analyze/voicebank_plan.h"
#include "signal/input_file.h"
#include "stf/stf_writer.h"

namespace analysis {
namespace {

// An empty directory gives the bare name, which is relative to the current directory; a trailing
// slash is not doubled.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool readWholeFile(const std::string& path, std::string* text) {
    if (!spAdmitInput(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file still counts as read: inserting no characters sets the fail bit on s, not on
    // in, so the text is simply empty.
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

bool sameDirectory(const std::string& a, const std::string& b) {
    std::error_code ec;
    // equivalent compares the directories themselves, so a symbolic link or another spelling of
    // the path still matches. An error, such as an output directory that does not exist yet, gives
    // false, meaning different.
    return std::filesystem::equivalent(a.empty() ? "." : a, b.empty() ? "." : b, ec);
}

// Writes the file to the open output, in blocks. False with a reason.
bool writeAnalysis(AtomicFile& out, const stf::File& file, std::string* why) {
    // fclose below closes the descriptor it was given, so the stream gets a duplicate and the one
    // held by `out` stays open for the commit.
    const int fd = dup(out.fd());
    std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; otherwise the duplicate would leak.
    if (f == nullptr && fd >= 0) close(fd);
    bool ok = f != nullptr && stf::writeTo(file, f);
    const int error = errno;
    // fclose stands before `ok` so that the stream is closed even after a failed write. Its result
    // counts too, since the last buffered bytes are written only here.
    ok = (f != nullptr && std::fclose(f) == 0) && ok;
    if (!ok) {
        if (why != nullptr) *why = std::string("cannot write ") + out.path() + ": " + std::strerror(error != 0 ? error : EIO);
        out.abandon();
    }
    return ok;
}

// One recording's analyses, the jobs of `indices` (positions in plan.jobs).
void analyseRecording(const std::string& wavPath, const std::vector<SegmentJob>& jobs, const std::vector<size_t>& indices,
                      const std::string& outDir, const RunOptions& options, std::ostream& err, RunReport* report) {
    const int total = static_cast<int>(jobs.size());
    Recording rec;
    // The recording is loaded at the first job that needs it, so when every output exists and
    // overwriting is off, it is never opened.
    bool loaded = false;
    for (size_t index : indices) {
        const SegmentJob& job = jobs[index];
        const std::string stfPath = joinPath(outDir, job.output + ".stf");
        char progress[48];
        // The index is the job's place in the whole plan, not in this recording. With jobs for b,
        // a, b the lines read [1/3], [3/3], [2/3].
        std::snprintf(progress, sizeof progress, "[%zu/%d] ", index + 1, total);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link under the output name also
        // counts as existing and is left alone.
        if (!options.overwrite && std::filesystem::exists(std::filesystem::symlink_status(stfPath, ec))) {
            ++report->skipped;
            if (options.progress) err << progress << stfPath << ": exists, skipped\n";
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::string why;
        if (!loaded) {
            if (!std::filesystem::exists(wavPath, ec)) {
                err << "koe-analyze: " << wavPath << ": no such recording\n";
                report->failed += static_cast<int>(indices.size());
                return;
            }
            if (!readRecording(wavPath, kAnalysisRate, &rec, &why)) {
                err << "koe-analyze: " << wavPath << ": " << why << "\n";
                report->failed += static_cast<int>(indices.size());
                return;
            }
            loaded = true;
        }
        const long length = static_cast<long>(rec.samples.size());
        const double durationMs = length * 1000.0 / rec.fs;
        double fromMs = 0.0, toMs = durationMs;
        // A whole job skips the call and keeps 0 to durationMs. In a 1000 ms recording, offset 100
        // with blank 50 gives 100 to 950 ms, and with blank -300 it gives 100 to 400 ms.
        if (!job.whole && !segmentBounds(job.offsetMs, job.blankMs, durationMs, &fromMs, &toMs)) {
            char text[200];
            std::snprintf(text, sizeof text, "the segment of offset %g ms and blank %g ms is empty in a recording of %.1f ms",
                          job.offsetMs, job.blankMs, durationMs);
            err << "koe-analyze: " << wavPath << ": line " << job.line << " (" << job.output << "): " << text << "\n";
            ++report->failed;
            continue;
        }
        // The output is created before the analysis: an unwritable directory is found
        // at once, and an interrupted run has an open temporary to remove.
        AtomicFile out;
        if (!openOutput(out, stfPath, &why)) {
            err << "koe-analyze: " << stfPath << ": cannot write the analysis: " << why << "\n";
            ++report->failed;
            continue;
        }
        VoiceAnalysis a = job.whole ? analyzeSignal(rec.samples.data(), length, rec.fs)
                                    : analyzeSegment(rec.samples.data(), length, rec.fs, fromMs, toMs);
        // The order matters: writeAnalysis has flushed and closed its stream before the commit,
        // and a failed write short-circuits so that nothing incomplete is committed.
        if (!writeAnalysis(out, takeAnalysisFile(a, options.bits), &why) || !commitOutput(out, options.overwrite, &why)) {
            if (!options.overwrite && std::filesystem::exists(std::filesystem::symlink_status(stfPath, ec))) {
                ++report->skipped;  // another run wrote it meanwhile
                if (options.progress) err << progress << stfPath << ": exists, skipped\n";
                continue;
            }
            err << "koe-analyze: " << stfPath << ": cannot write the analysis: " << why << "\n";
            ++report->failed;
            continue;
        }
        ++report->analysed;
        if (options.progress) {
            // For the first job that loads the recording, this time includes reading it.
            const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            long voiced = 0;
            // Each comparison adds 0 or 1, so an f0 of 0, 220, 221 counts as 3 frames with 2
            // voiced.
            for (double f : a.f0) voiced += f > 0.0;
            char line[200];
            if (job.whole)
                std::snprintf(line, sizeof line, "%.2f s at %.0f Hz", durationMs / 1000.0, rec.sourceRate);
            else
                std::snprintf(line, sizeof line, "%.1f-%.1f ms of %.2f s at %.0f Hz", fromMs, toMs, durationMs / 1000.0,
                              rec.sourceRate);
            err << progress << wavPath << " -> " << stfPath << ": " << line << ", " << a.f0.size() << " frames ("
                << voiced << " voiced)";
            std::snprintf(line, sizeof line, ", %.2f s\n", dt);
            err << line;
        }
    }
}

}  // namespace

std::vector<std::string> otoSampleNames(const std::string& otoText) {
    std::vector<std::string> names;
    std::map<std::string, bool> seen;
    for (const SourceLine& line : parseSourceTable(otoText))
        if (!line.name.empty() && seen.emplace(line.name, true).second) names.push_back(line.name);
    return names;
}

RunReport analyzeVoicebank(const std::string& dir, const RunOptions& options, std::ostream& err) {
    RunReport report;
    const std::string otoPath = joinPath(dir, "oto.ini");
    std::string oto;
    if (!readWholeFile(otoPath, &oto)) {
        // The refusal is empty when the file was not turned away but failed for another reason;
        // the message then ends without one.
        const std::string refusal = spInputRefusal(otoPath);
        err << "koe-analyze: " << otoPath << ": cannot read the voicebank table" << (refusal.empty() ? "" : ": ")
            << refusal << "\n";
        ++report.failed;
        return report;
    }
    const VoicebankPlan plan = planVoicebank(oto);
    for (const std::string& r : plan.refused) err << "koe-analyze: " << otoPath << ": " << r << "\n";
    for (const std::string& n : plan.notes) err << "koe-analyze: " << otoPath << ": " << n << "\n";
    // Refused lines count as failures but do not stop the other jobs; notes are only logged.
    report.failed += static_cast<int>(plan.refused.size());
    if (plan.jobs.empty() && plan.refused.empty()) err << "koe-analyze: " << otoPath << ": names no samples\n";

    const std::string outDir = options.outputDir.empty() ? dir : options.outputDir;
    if (plan.cuts && (options.outputDir.empty() || sameDirectory(dir, outDir))) {
        // The renderer finds a syllable by its analysis file's name, so the aliases need
        // a table of their own; the voicebank's table stays as it is.
        err << "koe-analyze: " << otoPath
            << ": recordings hold several syllables (aliases); give an output directory (-o) other than the "
               "voicebank's for their analyses and table\n";
        ++report.failed;
        return report;
    }
    if (!options.outputDir.empty()) {
        std::error_code ec;
        // The error code is not looked at: a directory that could not be made shows up as the
        // failed table write just below. The analyses are attempted even then.
        std::filesystem::create_directories(outDir, ec);
        const std::string tablePath = joinPath(outDir, "oto.ini");
        std::string why;
        if (!writeOutputFile(tablePath, plan.table.data(), plan.table.size(), true, &why)) {
            err << "koe-analyze: " << tablePath << ": cannot write the voicebank table: " << why << "\n";
            ++report.failed;
        }
    }

    // Each recording is read once, for all of its lines.
    std::vector<std::string> order;
    // The map sorts by name, so `order` keeps the recordings in table order. Jobs b, a, b give the
    // order b, a with the lists b: 0, 2 and a: 1.
    std::map<std::string, std::vector<size_t>> byRecording;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        auto& list = byRecording[plan.jobs[i].recording];
        if (list.empty()) order.push_back(plan.jobs[i].recording);
        list.push_back(i);
    }
    for (const std::string& name : order) {
        const std::string wavPath = joinPath(dir, name + ".wav");
        // Caught per recording: unwinding releases this recording's samples, and the next one is
        // tried with that memory free again.
        try {
            analyseRecording(wavPath, plan.jobs, byRecording[name], outDir, options, err, &report);
        } catch (const std::bad_alloc&) {
            err << "koe-analyze: " << wavPath << ": not enough memory to analyse the recording\n";
            ++report.failed;
        }
    }
    return report;
}

}  // namespace analysis
