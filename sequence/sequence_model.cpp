/*
 * Builds the note frequency table and the lists that section headers select. ownedLists keeps the
 * objects alive while sections maps header text to plain pointers into it, so the two must change
 * together. noteList looks its list up through section.
 */
#include "sequence/sequence_model.h"

#include <cmath>

#include "sequence/event_manager.h"
#include "sequence/note_manager.h"
#include "voicebank/voicebank_table.h"

SequenceModel::SequenceModel() {
    // Twelve steps double the frequency: n = 69 gives 2^1 * 440 = 880 Hz.
    for (int n = 0; n < 128; ++n) noteFrequency[n] = std::pow(2.0, (n - 57) / 12.0) * 440.0;
    for (const BpListInfo& info : kBpLists) {
        auto list = std::make_unique<EventManager>();
        list->setPoint(0, info.defaultValue);
        sections.emplace(info.section, list.get());
        ownedLists.push_back(std::move(list));
    }
    auto notes = std::make_unique<NoteManager>();
    sections.emplace("[EventList]", notes.get());
    ownedLists.push_back(std::move(notes));
}

SequenceModel::~SequenceModel() {
    VoicebankTable::instance().clear();
    // A vector's own clear promises no destruction order, hence the explicit resets.
    for (auto& list : ownedLists) list.reset();  // in creation order
    ownedLists.clear();
    sections.clear();
}

NoteManager* SequenceModel::noteList() const {
    return dynamic_cast<NoteManager*>(section("[EventList]"));
}

EventManager* SequenceModel::section(const std::string& name) const {
    auto it = sections.find(name);
    return it == sections.end() ? nullptr : it->second;
}
