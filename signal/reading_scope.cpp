#include "signal/reading_scope.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

thread_local const ReadingScope* tCurrent = nullptr;
// The name an exception carried out of its scope; kept in a fixed buffer so that reporting
// it needs no allocation. Longer names are cut.
thread_local char tLeft[4096] = {};
thread_local bool tHasLeft = false;

}  // namespace

ReadingScope::ReadingScope(std::string what)
    : what_(std::move(what)), previous_(tCurrent), exceptions_(std::uncaught_exceptions()) {
    tCurrent = this;
    tHasLeft = false;
}

ReadingScope::~ReadingScope() {
    if (std::uncaught_exceptions() > exceptions_) {
        if (!tHasLeft) std::snprintf(tLeft, sizeof tLeft, "%s", what_.c_str());
        tHasLeft = true;
    } else {
        tHasLeft = false;  // an exception caught inside the scope is over
    }
    tCurrent = previous_;
}

const char* spFileBeingRead() {
    if (tHasLeft) return tLeft;
    return tCurrent != nullptr ? tCurrent->what() : nullptr;
}

int spReportOutOfMemory(const char* program) {
    const char* what = spFileBeingRead();
    if (what != nullptr) {
        std::fprintf(stderr, "%s: out of memory while reading %s\n", program, what);
    } else {
        std::fprintf(stderr, "%s: out of memory\n", program);
    }
    return 1;
}
