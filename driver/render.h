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
// An output that is a file the run has read (the song, the table, an analysis file;
// signal/input_file.h) is refused, before the work when it is known then (see below).
bool render(RenderJob& job, AtomicFile& output);

// When `output` names a file the run has read so far (the song and the table, once the
// song is read): prints "Cannot write audio file: PATH" and "koe: PATH is also an input of
// this render; it was left as it was", abandons the output and returns true.
bool refuseOutputOverInput(AtomicFile& output);
// After a failed write: the second of those lines when the commit was refused because the
// output is an input (an analysis file read during the render); nothing otherwise.
void explainFailedWrite(const AtomicFile& output);

// The three stages of render, for callers that time them (the benchmark):
// checks the song and sizes the records, then fills every frame. False, with a message,
// for a song that cannot be rendered (no frames, a bad tempo, too long for memory).
bool assembleSong(RenderJob& job);
// Synthesises the assembled song into job.samples, a spool on disk (signal/sample_spool.h)
// in job.spoolDirectory (else $TMPDIR, else /tmp; the one used is left there), unscaled,
// its peak noted. False when the synthesis failed or job.cancel stopped it (that without
// a message of its own); or, with a message, when the rate and
// frame period the analyses set would need more memory than renderMemoryLimit, when no
// spool can be made, or when its disk (with the output's, on the same file system) lacks
// the space renderDiskBytesNeeded counts.
bool synthesizeSong(RenderJob& job);
// Writes job.samples through the "output_wav" writer, each divided by the peak when it is
// above 1 (as normalizePeak), in a second streaming pass. False when not written.
bool writeSong(RenderJob& job, const std::string& outputPath);
bool writeSong(RenderJob& job, AtomicFile& output);

// Where synthesizeSong keeps the samples: job.spoolDirectory becomes the directory of
// output's target when `isFile` and the target is not a device or pipe (else it stays
// empty: $TMPDIR, else /tmp), unless already set; job.outputDevice becomes the device of
// output's temporary file, for the disk check.
void placeSpoolBeside(RenderJob& job, const AtomicFile& output, bool isFile);

// The synthesised song's samples (0 before synthesizeSong).
int64_t songLength(const RenderJob& job);
// Whether every sample of the synthesised song becomes 0 in the 16-bit file, divided by
// the peak as writeSong divides it (true when there are none): the conversion keeps the
// order of the values, so the largest and the smallest sample tell.
bool songIsSilent(const RenderJob& job);

// Divides every sample by the peak magnitude when it exceeds 1.0; in stretches spread over
// `pool`'s threads when one is given (the same result).
void normalizePeak(double* samples, int32_t length, ThreadPool* pool = nullptr);

// Bytes of memory a song of `frames` frames of `rowLength` columns needs while rendering
// (the frames' plan and F0, rows made a block at a time, the analyses decoded at once,
// `analysisBytes` or at least the store's keep, the output's window and writer, on
// `threads` threads), for the checks before allocation. The samples wait on disk; `fs`
// and `frameShiftMs` size the window of unfinished ones (a block's span). About 3 MB per minute of song at 1 ms frames,
// plus the analyses, about 31 MB and 1.5 MiB per thread whatever the length.
double renderBytesNeeded(int64_t frames, int32_t rowLength, double fs, double frameShiftMs,
                         double analysisBytes, int threads);

// Bytes of disk the spool of such a song needs at `fs` Hz reading frames at `frameShiftMs`
// (8 per sample, about 20 MiB per minute at 44.1 kHz), plus the 16-bit output's when
// `withOutput` (the two share a file system).
double renderDiskBytesNeeded(int64_t frames, double fs, double frameShiftMs, bool withOutput);

// The bytes a render may plan for: job.memoryLimitBytes when it is above 0, else
// spMemoryLimitBytes (physical memory, lowered to ulimit -v / -d and the cgroup's limit).
double renderMemoryLimit(const RenderJob& job);
