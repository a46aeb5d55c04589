#pragma once
// Engine set-up of a render job: the configuration block, the four song records, the
// progress callback, then the sequence file.

#include <string>

#include "sequence/sequence_reader.h"

class RenderJob;

// Creates config, source, specgram and synth in that order, stopping at the first that
// cannot be created with its message on standard output; registers reportProgress for
// every progress kind; reads the sequence file (frame period = configParams.frameShiftMs)
// only when all four exist; always copies voicebankDir into analysisDir. True when all
// four records exist and the sequence was read. Records made before a failure stay in
// the job, which frees them.
// `policy` says whether the reader may ask on the console (see readSequence).
bool setUpEngine(RenderJob& job, const std::string& sequencePath, const ConsolePolicy& policy = ConsolePolicy());
