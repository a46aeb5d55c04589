#pragma once
// The render step: frame assembly, synthesis and the output file.

#include <cstdint>
#include <string>

class ThreadPool;

class AtomicFile;
class RenderJob;

// Builds the song's per-frame inputs in the job's records, synthesises them and writes
// a mono 16-bit WAVE file at outputPath (any length). True only when the file was
// written; on any failure a message says why and no file is left at outputPath (an
// existing file there is kept).
bool render(RenderJob& job, const std::string& outputPath);
// The same into an output already opened (straightOpenSynthAudioFile), so that an
// unwritable output is reported before the work; the output is committed or abandoned.
bool render(RenderJob& job, AtomicFile& output);

// The three stages of render, for callers that time them (the benchmark):
// checks the song and sizes the records, then fills every frame. False, with a message,
// for a song that cannot be rendered (no frames, a bad tempo, too long for memory).
bool assembleSong(RenderJob& job);
// Synthesises the assembled song into the job's synth record and normalises it so
// that its peak magnitude is at most 1. False when the synthesis failed or job.cancel
// stopped it (that without a message of its own), or, with a
// message, when the rate and frame period the analyses set would need more memory than
// renderMemoryLimit.
bool synthesizeSong(RenderJob& job);
// Writes the synthesised signal through the "output_wav" writer. False when not written.
bool writeSong(RenderJob& job, const std::string& outputPath);
bool writeSong(RenderJob& job, AtomicFile& output);

// Divides every sample by the peak magnitude when it exceeds 1.0; in stretches spread over
// `pool`'s threads when one is given (the same result).
void normalizePeak(double* samples, int32_t length, ThreadPool* pool = nullptr);

// Bytes a song of `frames` frames of `rowLength` columns needs while rendering (the
// frames' plan and F0, rows made a block at a time, the analyses decoded at once,
// `analysisBytes` or at least the store's keep, the synthesis at `fs` Hz reading frames at
// `frameShiftMs`, on `threads` threads), for the checks before allocation. About 25 MB per
// minute of song at 1 ms frames and 44.1 kHz, plus the analyses, about 27 MB and 1.5 MiB
// per thread whatever the length.
double renderBytesNeeded(int64_t frames, int32_t rowLength, double fs, double frameShiftMs,
                         double analysisBytes, int threads);

// The bytes a render may plan for: job.memoryLimitBytes when it is above 0, else
// spMemoryLimitBytes (physical memory, lowered to ulimit -v / -d and the cgroup's limit).
double renderMemoryLimit(const RenderJob& job);
