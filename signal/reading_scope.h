#pragma once
// Which file the process is reading, so that running out of memory while reading it can be
// reported by name. A reader puts a ReadingScope on its stack for as long as it reads; the
// top of main catches std::bad_alloc and asks spFileBeingRead().

#include <string>

class ReadingScope {
public:
    // `what` names the input in messages: a path, or a description such as "the console".
    explicit ReadingScope(std::string what);
    // Restores the previous input, except while an exception leaves the scope: then the
    // name stays for the handler that catches it.
    ~ReadingScope();
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

    const char* what() const { return what_.c_str(); }

private:
    std::string what_;
    const ReadingScope* previous_;
    int exceptions_;
};

// The input of the innermost live scope of this thread, or of the scope an exception left;
// null when none. Valid until the next scope of this thread begins or ends.
const char* spFileBeingRead();

// Writes "PROGRAM: out of memory while reading WHAT" (or "PROGRAM: out of memory") and a
// line end to standard error, allocating nothing. Returns 1, the exit status of the failure.
int spReportOutOfMemory(const char* program);
