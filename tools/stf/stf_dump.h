#pragma once
// koe-stf dump: the values of one chunk of an analysis file as text, one frame a line.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "stf/stf_writer.h"

namespace stf {

struct DumpOptions {
    std::string path;
    std::string chunk = "f0";    // f0, ap or spectrogram
    std::string format = "tsv";  // tsv or csv
};

// Adds the "dump" subcommand, filling `options`, to `app`.
CLI::App* addDumpCommand(CLI::App& app, DumpOptions& options);

// Writes the chunk's values to `out`: a header line "time_ms" and one column name per
// value (f0_hz; ap_db_K; spectrum_K for bin K at K * fs / fftl Hz), then one line per frame,
// its time (frame * shiftMs) first. The values are those a reader gets (weight applied),
// in the shortest form that reads back exactly. When the file holds several chunks of
// the kind, the last one is written, as the renderer uses the last one. False, writing
// nothing, when the file has no readable chunk of the kind.
bool dumpChunk(const File& file, const DumpOptions& options, std::FILE* out);

// The subcommand: reads options.path and dumps it to standard output. The exit status.
int runDump(const DumpOptions& options);

}  // namespace stf
