#pragma once
// The sequence model: what the sequence file says about one vocal part. The render job
// is built on it (it is the job's first layer, constructed first and destroyed last).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class EventManager;
class NoteManager;

class SequenceModel {
public:
    // Fills the note frequency table and creates the five BP lists (each with its default
    // point) and the note list, entered in `sections` under their section names.
    SequenceModel();
    // Frees the voicebank table's entries, then the list objects in creation order.
    virtual ~SequenceModel();
    SequenceModel(const SequenceModel&) = delete;
    SequenceModel& operator=(const SequenceModel&) = delete;

    // The note list of "[EventList]", or null when that section holds no NoteManager.
    NoteManager* noteList() const;
    // The list of a section, or null.
    EventManager* section(const std::string& name) const;

    std::unordered_map<std::string, EventManager*> sections;  // not owning
    std::vector<std::unique_ptr<EventManager>> ownedLists;    // in creation order
    double noteFrequency[128];  // Hz; note number 57 is 440 Hz
    double tempo = 0.0;         // beats per minute; 0 = not given yet
    std::string voicebankDir;   // the table's path before "oto.ini"
    std::string tablePath;      // the voicebank table that loaded, as the song names it
    int32_t lastFrame = -1;     // end frame of the last note, set after reading
};
