#pragma once
// A time-ordered list of integer (clock, value) points with a step lookup: the controller
// curves of the sequence file, each note's vibrato curves, and the base of the note list.

#include <cstdint>
#include <map>
#include <string_view>

// One point: `value` holds from `clock` (ticks) on.
struct EventPoint {
    int32_t clock;
    int32_t value;
};

class EventManager {
public:
    EventManager() = default;
    virtual ~EventManager();

    // The value in force at `clock` (ticks): that of the last point at or before it;
    // -1 when the list is empty or `clock` lies before its first point.
    virtual int32_t valueAt(int32_t clock) const;
    // One "clock=value" line of the list's section: both read as integers, stored through
    // setPoint. Returns what setPoint returns (BP lists accept every line).
    virtual bool parseLine(std::string_view key, std::string_view value);
    // Stores a point; a point already at `clock` takes the new value. Always true.
    virtual bool setPoint(int32_t clock, int32_t value);

    // The points in ascending clock order, at most one per clock (clock -> value).
    const std::map<int32_t, int32_t>& points() const { return points_; }

private:
    std::map<int32_t, int32_t> points_;
};

// The five controller curves of the sequence file, in their fixed index order, with the
// default point each starts with; the curve consumers use the same default whenever
// valueAt answers -1.
enum BpListIndex { kPitchBend = 0, kPitchBendSens = 1, kDynamics = 2, kEpRResidual = 3, kGenderFactor = 4 };

struct BpListInfo {
    const char* section;  // section header, brackets included
    int32_t defaultValue;
};

inline constexpr BpListInfo kBpLists[5] = {
    {"[PitchBendBPList]", 0},     {"[PitchBendSensBPList]", 2}, {"[DynamicsBPList]", 64},
    {"[EpRResidualBPList]", 0},   {"[GenderFactorBPList]", 64},
};
