#pragma once
// Reads a sequence text file into the model: controller curves, notes and their blocks,
// the voicebank table and the tempo, with the defaults file and console fallbacks.

#include <iosfwd>
#include <string>

class SequenceModel;

// Console questions are asked on standard output and answered on standard input.
// True when the file was read and at least one note can be rendered.
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs);

// The same with explicit console streams (tests drive the questions through these).
bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  std::istream& console, std::ostream& out);
