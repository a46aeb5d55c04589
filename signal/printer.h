#pragma once
// The engine's two printers. Messages are always shown; diagnostics are shown only when
// their level is not above the debug level (-1: levels -50 and -20 show, 10 and up stay
// silent). Both write to the printer stream, standard error unless a test redirects it.
// A program that names itself (spSetPrinterProgram) has every line spMessage starts
// prefixed with "NAME: ", so its engine's messages say where they come from; diagnostics
// keep their "ROUTINE: " form.

#include <cstddef>
#include <cstdio>

void spMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `name`, ": " and the formatted text when level <= spGetDebugLevel().
void spDebug(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int spGetDebugLevel();
void spSetDebugLevel(int level);

// Where both printers write; null restores standard error. Returns the previous stream.
FILE* spSetPrinterStream(FILE* stream);

// Writes `length` bytes as they are (text recorded from the printers earlier), unless muted.
void spPrintRaw(const char* text, size_t length);

// Every line spMessage starts from now on begins with "`name`: "; null or empty: no
// prefix (the default). The name is copied (at most 63 bytes).
void spSetPrinterProgram(const char* name);

// While muted, both printers write nothing (for work that repeats what was already
// reported). Returns the previous setting.
bool spSetPrinterMuted(bool muted);
