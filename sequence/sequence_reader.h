#pragma once
// Reads a sequence text file into the model: controller curves, notes and their blocks,
// the voicebank table and the tempo, with the defaults file and console fallbacks.

#include <iosfwd>
#include <string>

class SequenceModel;

// How the reader may use the console for a table or tempo the files leave open.
struct ConsolePolicy {
    // False: a missing table or tempo is an error ("--no-prompt"), nothing is read from
    // the console.
    bool mayAsk = true;
    // False when the console is not a terminal (a pipe, a file): every answer read is
    // then named on the English stream, with where it came from, so that a script that
    // fed a line by mistake sees it.
    bool fromTerminal = true;
};

// The name a sequence path of "-" stands for: the song is read from standard input.
inline constexpr const char* kStandardInputName = "standard input";

// Reads the sequence file at `sequencePath` into `model` (once per model), loads the
// voicebank table it names, falls back to ./defaultSetting.ini and then to console
// questions for a missing table or tempo, and completes the notes at the frame period
// `framePeriodMs` (ms); sets `lastFrame`. Messages and questions go to standard output,
// each with an English line on standard error ("koe: ..."), answers come from standard
// input. True when the file was read and at least one note
// can be rendered; false after the message of the first failure (a file that cannot be
// opened or read to its end, a rejected line, a failed console answer, no notes).
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs);
// The same under a console policy. A sequence path of "-" reads the song from `console`
// (standard input), names it "standard input" in messages and never asks.
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  const ConsolePolicy& policy);

// The same with explicit console streams (tests drive the questions through these).
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  std::istream& console, std::ostream& out);
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  std::istream& console, std::ostream& out, std::ostream& err,
                  const ConsolePolicy& policy = ConsolePolicy());
