#pragma once
// The program's entry: argument checks, seeding, set-up, render and the exit status.

#include <cstdint>

// Exit statuses of a run. A failed container allocation ends the process with -1
// from inside the engine instead.
constexpr int kExitRendered = 0;     // the output file was written
constexpr int kExitFailed = 1;       // set-up, reading, synthesis or writing failed
constexpr int kExitBadArguments = 2; // not exactly two arguments, or an empty one

// Runs koe with main's arguments: `koe <sequence file> <output file>`. Seeds the random
// generator (seedFromEnvironment), then builds the render job, sets up the engine,
// reads the sequence and renders. `koe --help` / `koe --version` print to standard
// output and return 0; other bad argument lists print one usage line to standard error,
// touch no file and return kExitBadArguments.
int runKoe(int argc, char** argv);

// After std::bad_alloc left runKoe: "メモリが足りないため読み込めません。: WHAT" naming the
// input being read (or "メモリが足りないため合成できません。" when none was) on standard
// output, the English line on standard error, allocating nothing. Returns kExitFailed.
int reportOutOfMemory();

// Parses a KOE_SEED value: the whole text must be a decimal integer with an optional
// sign, from -2147483648 to 4294967295 (negative values wrap to their 32-bit pattern).
// False, leaving *seed alone, for anything else (null, empty, blanks, trailing text).
bool parseSeed(const char* text, uint32_t* seed);

// The generator's seed: KOE_SEED when it parses, else the process id.
uint32_t seedFromEnvironment();
