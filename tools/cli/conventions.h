#pragma once
// Command-line conventions shared by the companion programs: `--help` and `--version`
// print to standard output and exit 0; a usage error prints "NAME: MESSAGE" and a hint
// to standard error and exits 2.

#include <CLI/CLI.hpp>

#include <string>

namespace koecli {

// Exit status of a usage error (wrong options or arguments).
constexpr int kExitUsage = 2;

// Names the program `name` and adds `--version`, which prints "NAME VERSION". From then
// on std::cerr shows control bytes other than line ends as "\xNN" (spEscapeControls), so
// a name or lyric in a message cannot drive the terminal. Also makes an uncaught
// std::bad_alloc end the program with "NAME: out of memory while reading WHAT" (see
// signal/reading_scope.h) on standard error and status 1 instead of an abort, and starts
// every engine message line (signal/printer.h) with "NAME: ".
void configure(CLI::App& app, const std::string& name);

// Writes "NAME: " and `text` (control bytes escaped, line ends kept) and a line end to
// standard error, for the programs that print with stdio.
void say(const std::string& text);

// Adds -q/--quiet: no progress and no engine diagnostics on standard error, warnings and
// errors only. *quiet (when given) is set when the flag is.
void addQuietFlag(CLI::App& app, bool* quiet = nullptr);

// Parses main's arguments. Returns -1 when the program should go on, otherwise the
// exit status to return at once: 0 after --help or --version (text on standard output),
// kExitUsage after a usage error (message on standard error).
int parse(CLI::App& app, int argc, char** argv);

// The message of a usage error: what CLI11 says, unless arguments were left over that it
// did not understand, which are then named ("unknown option '--bogus'", "unknown
// subcommand 'frob'", "unexpected argument 'x'").
std::string usageProblem(const CLI::App& app, const CLI::ParseError& e);

}  // namespace koecli

// Use in main instead of CLI11_PARSE.
#define KOE_CLI_PARSE(app, argc, argv)                                  \
    do {                                                                \
        const int koeCliStatus_ = ::koecli::parse((app), (argc), (argv)); \
        if (koeCliStatus_ >= 0) return koeCliStatus_;                   \
    } while (0)
