#pragma once
// The render step: frame assembly, synthesis and the output file.

#include <string>

class RenderJob;

// Builds the song's per-frame inputs in the job's records, synthesises them and writes
// a mono 16-bit WAVE file at outputPath. True only when the file was written; on any
// failure the engine has printed why and no file is left at outputPath.
bool render(RenderJob& job, const std::string& outputPath);
