// Placeholder until the sequence reader lands: the model holds no lists and reading fails.
#include <iostream>

#include "sequence/sequence_model.h"
#include "sequence/sequence_reader.h"

// ownedLists deletes through unique_ptr, which needs the complete type here; the virtual
// destructor lets derived lists be deleted through this base.
class EventManager {
public:
    virtual ~EventManager() = default;
};

SequenceModel::SequenceModel() {
    for (int n = 0; n < 128; ++n) noteFrequency[n] = 0.0;
}
SequenceModel::~SequenceModel() = default;
NoteManager* SequenceModel::noteList() const { return nullptr; }
EventManager* SequenceModel::section(const std::string&) const { return nullptr; }

bool readSequence(SequenceModel& model, const std::string& path, double fp) {
    return readSequence(model, path, fp, std::cin, std::cout);
}
// Touches neither model nor streams, so lastFrame keeps its initial -1 and tempo its 0.
bool readSequence(SequenceModel&, const std::string&, double, std::istream&, std::ostream&) {
    return false;
}
