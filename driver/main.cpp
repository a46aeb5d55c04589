#include <new>

#include "driver/entry.h"

int main(int argc, char** argv) {
    // Memory running out outside the engine's containers (which end the process with
    // "Can't malloc") unwinds to here: the output's temporary is gone by now.
    try {
        return runKoe(argc, argv);
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory();
    }
}
