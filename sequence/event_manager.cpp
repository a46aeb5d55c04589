/*
 * Keeps a step curve in a sorted map, so a lookup is one tree search.
 */
#include "sequence/event_manager.h"

#include <iterator>

#include "voicebank/text_number.h"

EventManager::~EventManager() = default;

// With points at 0 and 480, clock 479 gives the first value and 480 the second.
int32_t EventManager::valueAt(int32_t clock) const {
    auto it = points_.upper_bound(clock);  // first point after the clock
    if (it == points_.begin()) return -1;
    return std::prev(it)->second;
}

bool EventManager::parseLine(std::string_view key, std::string_view value) {
    return setPoint(readInt(key), readInt(value));
}

bool EventManager::setPoint(int32_t clock, int32_t value) {
    points_.insert_or_assign(clock, value);
    return true;
}
