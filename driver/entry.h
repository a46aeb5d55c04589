#pragma once
// The program's entry: argument checks, seeding, set-up, render and the exit status.

#include <cstdint>

// Exit statuses of a run. A failed container allocation ends the process with -1
// from inside the engine instead.
constexpr int kExitRendered = 0;     // the output file was written
constexpr int kExitFailed = 1;       // set-up, reading, synthesis or writing failed
constexpr int kExitBadArguments = 2; // not exactly two arguments, or an empty one

// Runs koe with main's arguments: `koe [OPTIONS] <sequence file> <output file>` (with
// exactly two arguments both are paths; "-" is standard input or output). Seeds the
// random generator (seedFromEnvironment), then builds the render job, sets up the engine,
// reads the sequence, renders and ends with one summary line on standard error
// ("koe: wrote OUT (m:ss, N notes; ...)"). `--help` / `-h` / `--version` print to
// standard output and return 0; other bad argument lists print the usage line (after
// "koe: unknown option 'X'" for an unknown option) to standard error, touch no file and
// return kExitBadArguments. `--no-prompt` (or KOE_NO_PROMPT) makes a missing table or
// tempo an error; `--strict` fails, writing nothing, when a note or the output is
// silent; `-q` leaves out the progress, the diagnostics and a summary with nothing to say.
int runKoe(int argc, char** argv);

// After std::bad_alloc left runKoe: "メモリが足りないため読み込めません。: WHAT" naming the
// input being read (or "メモリが足りないため合成できません。" when none was) on standard
// output, the English line on standard error, allocating nothing. Returns kExitFailed.
int reportOutOfMemory();

// Parses a KOE_SEED value: the whole text must be a decimal integer with an optional
// sign, from -2147483648 to 4294967295 (negative values wrap to their 32-bit pattern).
// False, leaving *seed alone, for anything else (null, empty, blanks, trailing text).
bool parseSeed(const char* text, uint32_t* seed);

// The generator's seed: KOE_SEED when it parses, else the process id (after a "koe:"
// warning on standard error when KOE_SEED is set, not empty and not a seed).
uint32_t seedFromEnvironment();

// True when KOE_NO_PROMPT is set to anything but "" or "0".
bool noPromptFromEnvironment();
