#pragma once
// The signal-processing layer used by the engine: containers, transforms, element
// operations, random numbers, printers and the audio writer.

#include "signal/audio_writer.h"
#include "signal/fft.h"
#include "signal/matrix.h"
#include "signal/memory.h"
#include "signal/ops.h"
#include "signal/printer.h"
#include "signal/random.h"
#include "signal/vector.h"
