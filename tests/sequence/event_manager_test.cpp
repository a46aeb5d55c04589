/*
 * Checks how a list turns text lines into a step function over clocks, and which lists a new
 * SequenceModel starts with. Lines go through parseLine to setPoint, which keeps one point per
 * clock; valueAt then gives the value of the last point at or before a clock, or -1 when there is
 * none.
 */
#include "sequence/event_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"

namespace {

using Points = std::map<int32_t, int32_t>;

TEST(EventManager, StepLookupAndOnePointPerClock) {
    EventManager list;
    EXPECT_EQ(-1, list.valueAt(0));  // empty
    EXPECT_EQ(-1, list.valueAt(-5));
    list.setPoint(0, 64);
    list.parseLine("960", "10");
    list.parseLine("480", "20");
    list.parseLine("480", "30");  // the later line wins
    EXPECT_EQ((Points{{0, 64}, {480, 30}, {960, 10}}), list.points());
    // A value holds from its own clock up to the next point: 479 still gives 64, 480 gives 30. The
    // lowest int is spelled as a difference because 2147483648 does not fit an int.
    struct Case {
        int32_t clock, value;
    } cases[] = {{-1, -1}, {0, 64}, {479, 64}, {480, 30}, {700, 30}, {959, 30}, {960, 10},
                 {2147483647, 10}, {-2147483647 - 1, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.value, list.valueAt(c.clock)) << "clock " << c.clock;
}

TEST(EventManager, LineForms) {
    EventManager list;
    list.parseLine("120x", "7y");  // trailing text ignored
    // Text without a number reads as clock 0, so the line sets a point there instead of being
    // refused.
    list.parseLine("no digits", "5");
    list.parseLine("300", "300");  // how a line without "=" reaches the list
    list.parseLine("99999999999", "-99999999999");  // saturates
    EXPECT_EQ((Points{{0, 5}, {120, 7}, {300, 300}, {2147483647, -2147483647 - 1}}), list.points());
}

TEST(EventManager, ParseLineStoresThroughTheVirtualSetPoint) {
    // The result is 8 only if parseLine calls the override; calling the base version directly
    // would store 4.
    struct Doubling : EventManager {
        bool setPoint(int32_t clock, int32_t value) override { return EventManager::setPoint(clock, 2 * value); }
    } list;
    EXPECT_TRUE(list.parseLine("10", "4"));
    EXPECT_EQ(8, list.valueAt(10));
}

TEST(SequenceModel, BuildsTheListsWithTheirDefaults) {
    SequenceModel model;
    ASSERT_EQ(6u, model.ownedLists.size());
    ASSERT_EQ(6u, model.sections.size());
    const std::pair<const char*, int32_t> expected[] = {
        {"[PitchBendBPList]", 0}, {"[PitchBendSensBPList]", 2}, {"[DynamicsBPList]", 64},
        {"[EpRResidualBPList]", 0}, {"[GenderFactorBPList]", 64}};
    // The first five lists stand in the order of kBpLists and the note list is the sixth. The
    // model owns them all; section hands out plain pointers to the same objects.
    for (size_t i = 0; i < 5; ++i) {
        EventManager* list = model.section(expected[i].first);
        ASSERT_NE(nullptr, list) << expected[i].first;
        EXPECT_EQ(model.ownedLists[i].get(), list);  // creation order
        EXPECT_EQ((Points{{0, expected[i].second}}), list->points());
        EXPECT_EQ(kBpLists[i].defaultValue, expected[i].second);
        EXPECT_STREQ(kBpLists[i].section, expected[i].first);
    }
    NoteManager* notes = model.noteList();
    ASSERT_NE(nullptr, notes);
    EXPECT_EQ(model.ownedLists[5].get(), notes);
    EXPECT_EQ(model.section("[EventList]"), notes);
    EXPECT_EQ(nullptr, model.section("[eventlist]"));  // exact, case-sensitive
    EXPECT_EQ(0.0, model.tempo);

    model.section("[DynamicsBPList]")->parseLine("0", "5");  // replaces the default point
    EXPECT_EQ(5, model.section("[DynamicsBPList]")->valueAt(0));
}

// Entries follow 440 * 2^((n - 57) / 12): 60 is three semitones above 57, about 523.25 Hz, and 127
// is 70 above.
TEST(SequenceModel, NoteFrequencyTable) {
    SequenceModel model;
    EXPECT_DOUBLE_EQ(440.0, model.noteFrequency[57]);
    EXPECT_DOUBLE_EQ(880.0, model.noteFrequency[69]);
    EXPECT_NEAR(523.2511, model.noteFrequency[60], 1e-4);
    EXPECT_NEAR(440.0 * std::pow(2.0, 70 / 12.0), model.noteFrequency[127], 1e-9);
}

}  // namespace
