/*
 * Prints one chunk of an analysis file as a text table. addDumpCommand binds the command line to a
 * DumpOptions, and after parsing runDump reads the file named there and hands it to dumpChunk,
 * which picks the chunk and writes header and rows. runDump turns each failure into a message and
 * exit status 1.
 */
#include "stf/stf_dump.h"

#include <charconv>
#include <vector>

#include "stf/stf_read.h"

namespace stf {
namespace {

const char* chunkId(const std::string& kind) {
    if (kind == "f0") return kF0Id;
    if (kind == "ap") return kAperiodicityId;
    return kSpectrogramId;
}

std::string columnName(const std::string& kind, int32_t k) {
    if (kind == "f0") return "f0_hz";
    return (kind == "ap" ? "ap_db_" : "spectrum_") + std::to_string(k);
}

// Shortest round-trip form, the same in every locale: 0.1 prints as 0.1. A double needs at most 24
// characters this way, so the buffer suffices.
void putNumber(std::string& line, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, r.ptr);
}

}  // namespace

// CLI11 keeps references to the fields of options, so the object must outlive the parse.
CLI::App* addDumpCommand(CLI::App& app, DumpOptions& options) {
    CLI::App* cmd = app.add_subcommand("dump", "print one chunk's values, one frame a line");
    cmd->add_option("file", options.path, "analysis file")->required();
    cmd->add_option("--chunk", options.chunk, "f0, ap (aperiodicity) or spectrogram")
        ->check(CLI::IsMember({"f0", "ap", "spectrogram"}))
        ->capture_default_str();
    cmd->add_option("--format", options.format, "tsv or csv")
        ->check(CLI::IsMember({"tsv", "csv"}))
        ->capture_default_str();
    return cmd;
}

bool dumpChunk(const File& file, const DumpOptions& options, std::FILE* out) {
    const DataChunk* chunk = nullptr;
    // No break on a match, so a later chunk of the same kind replaces an earlier one.
    for (const Chunk& c : file.chunks) {
        if (!c.isRaw && !c.isText && c.data.id == chunkId(options.chunk)) chunk = &c.data;
    }
    if (chunk == nullptr) return false;
    const char sep = options.format == "csv" ? ',' : '\t';
    const int32_t order = chunk->order;
    std::string line = "time_ms";
    for (int32_t k = 0; k < order; ++k) {
        line += sep;
        line += columnName(options.chunk, k);
    }
    line += '\n';
    std::fputs(line.c_str(), out);
    // Counted from the values actually held; the test on order avoids dividing by zero.
    const size_t frames = order > 0 ? chunk->values.size() / static_cast<size_t>(order) : 0;
    for (size_t f = 0; f < frames; ++f) {
        line.clear();
        putNumber(line, static_cast<double>(f) * chunk->shiftMs);
        for (int32_t k = 0; k < order; ++k) {
            line += sep;
            // Values lie frame after frame: with order 513, value 2 of frame 1 is at index 515.
            putNumber(line, chunk->values[f * order + k]);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
    return true;
}

int runDump(const DumpOptions& options) {
    File file;
    std::string message;
    if (!read(options.path, &file, &message)) {
        std::fprintf(stderr, "koe-stf: %s\n", message.c_str());
        return 1;
    }
    if (!dumpChunk(file, options, stdout)) {
        std::fprintf(stderr, "koe-stf: %s has no readable %s chunk\n", options.path.c_str(), options.chunk.c_str());
        return 1;
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches earlier
    // write failures, which dumpChunk does not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "koe-stf: cannot write the values\n");
        return 1;
    }
    return 0;
}

}  // namespace stf
