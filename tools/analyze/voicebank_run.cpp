#include "analyze/voicebank_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>

#include "analyze/analysis.h"
#include "analyze/recording.h"
#include "stf/stf_writer.h"

namespace analysis {
namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool readWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

// The output directory gets the table too, so that it is a voicebank of its own.
void copyTable(const std::string& oto, const std::string& path, std::ostream& err, RunReport* report) {
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << oto;
        out.close();
        if (!out) {
            err << "koe-analyze: " << path << ": cannot write the copy of the voicebank table\n";
            std::filesystem::remove(tmp, ec);
            ++report->failed;
            return;
        }
    }
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        err << "koe-analyze: " << path << ": cannot write the copy of the voicebank table: " << ec.message() << "\n";
        std::filesystem::remove(tmp, ec);
        ++report->failed;
    }
}

}  // namespace

std::vector<std::string> otoSampleNames(const std::string& otoText) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    size_t at = 0;
    while (at <= otoText.size()) {
        size_t end = otoText.find('\n', at);
        if (end == std::string::npos) end = otoText.size();
        std::string line = otoText.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string name = line.substr(0, line.find('.'));
        if (name.empty()) continue;
        if (seen.insert(name).second) names.push_back(name);
    }
    return names;
}

RunReport analyzeVoicebank(const std::string& dir, const RunOptions& options, std::ostream& err) {
    RunReport report;
    const std::string otoPath = joinPath(dir, "oto.ini");
    std::string oto;
    if (!readWholeFile(otoPath, &oto)) {
        err << "koe-analyze: " << otoPath << ": cannot read the voicebank table\n";
        ++report.failed;
        return report;
    }
    const std::vector<std::string> names = otoSampleNames(oto);
    if (names.empty()) err << "koe-analyze: " << otoPath << ": names no samples\n";
    const std::string outDir = options.outputDir.empty() ? dir : options.outputDir;
    if (!options.outputDir.empty()) copyTable(oto, joinPath(outDir, "oto.ini"), err, &report);
    const int total = static_cast<int>(names.size());
    int index = 0;
    for (const std::string& name : names) {
        ++index;
        const std::string wavPath = joinPath(dir, name + ".wav");
        const std::string stfPath = joinPath(outDir, name + ".stf");
        std::error_code ec;
        if (!options.overwrite && std::filesystem::exists(stfPath, ec)) {
            ++report.skipped;
            if (options.progress) err << "[" << index << "/" << total << "] " << stfPath << ": exists, skipped\n";
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::string why;
        Recording rec;
        if (!std::filesystem::exists(wavPath, ec)) {
            err << "koe-analyze: " << wavPath << ": no such recording\n";
            ++report.failed;
            continue;
        }
        try {
            if (!readRecording(wavPath, kAnalysisRate, &rec, &why)) {
                err << "koe-analyze: " << wavPath << ": " << why << "\n";
                ++report.failed;
                continue;
            }
            VoiceAnalysis a = analyzeSignal(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs);
            const stf::File file = takeAnalysisFile(a, options.bits);
            const std::filesystem::path parent = std::filesystem::path(stfPath).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
            if (!stf::write(file, stfPath, &why)) {
                err << "koe-analyze: " << stfPath << ": cannot write the analysis: " << why << "\n";
                ++report.failed;
                continue;
            }
            ++report.analysed;
            if (options.progress) {
                const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                long voiced = 0;
                for (double f : a.f0) voiced += f > 0.0;
                char line[160];
                std::snprintf(line, sizeof line, "%.2f s at %.0f Hz, %ld frames (%ld voiced), %.2f s", rec.samples.size() / rec.fs,
                              rec.sourceRate, static_cast<long>(a.f0.size()), voiced, dt);
                err << "[" << index << "/" << total << "] " << wavPath << " -> " << stfPath << ": " << line << "\n";
            }
        } catch (const std::bad_alloc&) {
            err << "koe-analyze: " << wavPath << ": not enough memory to analyse the recording\n";
            ++report.failed;
        }
    }
    return report;
}

}  // namespace analysis
