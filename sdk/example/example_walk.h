// What every command of the examples shares: an item's texts, the services found by name,
// and the walk over the region that every flag command makes (one mass edit, progress
// before each cell, each shown layer's frame loaded, changed, stored where it changed and
// released). A command gives the walk what it does to one entry.
//
// Header-only and free of any library, so that a DLL without a C runtime can use it.

#ifndef EXAMPLE_WALK_H
#define EXAMPLE_WALK_H

#include "quorla_extension.h"

namespace example {

// The text, then zeros up to the field's end.
inline void PutText(uint8_t* item, uint32_t field, const char* text) {
    uint32_t k = 0;
    for (; k + 1 < QUORLA_ITEM_TEXT_SIZE && text[k] != '\0'; ++k) item[field + k] = static_cast<uint8_t>(text[k]);
    for (; k < QUORLA_ITEM_TEXT_SIZE; ++k) item[field + k] = 0;
}

// The item record of a menu item: its text twice around its description, then 1 and 0.
inline void PutItem(void* item, const char* menuText, const char* description) {
    auto* bytes = static_cast<uint8_t*>(item);
    PutText(bytes, QUORLA_ITEM_MENU_TEXT, menuText);
    PutText(bytes, QUORLA_ITEM_DESCRIPTION, description);
    PutText(bytes, QUORLA_ITEM_MENU_TEXT_AGAIN, menuText);
    quorla_put(bytes, QUORLA_ITEM_WORD_ONE, 2, 1);
    quorla_put(bytes, QUORLA_ITEM_WORD_ZERO, 2, 0);
}

template <typename Service>
Service Find(const char* name) {
    return reinterpret_cast<Service>(quorla_find_service(name));
}

struct Services {
    QuorlaStartMassEditService start;
    QuorlaMassEditProgressService progress;
    QuorlaEndMassEditService end;
    QuorlaGetShowLayerService shown;
    QuorlaLoadTGFService load;
    QuorlaSaveTGFService save;
    QuorlaFreeTGFService release;
    bool All() const { return start && progress && end && shown && load && save && release; }
};

inline Services FindServices() {
    return {Find<QuorlaStartMassEditService>("QL_StartMassEdit"), Find<QuorlaMassEditProgressService>("QL_MassEditProgress"),
            Find<QuorlaEndMassEditService>("QL_EndMassEdit"),     Find<QuorlaGetShowLayerService>("QL_GetShowLayer"),
            Find<QuorlaLoadTGFService>("QL_LoadTGF"),             Find<QuorlaSaveTGFService>("QL_SaveTGF"),
            Find<QuorlaFreeTGFService>("QL_FreeTGF")};
}

// What a command does to one entry of the region; whether it changed a bit.
using EntryChange = bool (*)(uint8_t* entry);

// The entry's notes, as many as its count says (taken as 0 to 12).
inline int32_t NotesOf(const uint8_t* entry) {
    const int32_t notes = static_cast<int16_t>(quorla_get(entry, QUORLA_ENTRY_NOTE_COUNT, 2));
    return notes < 0 ? 0 : notes > QUORLA_ENTRY_NOTE_SLOTS ? QUORLA_ENTRY_NOTE_SLOTS : notes;
}

// Sets or clears `bit` in the flags of each of the entry's notes; whether it met a note.
inline bool ChangeNotes(uint8_t* entry, uint32_t bit, bool set) {
    const int32_t notes = NotesOf(entry);
    for (int32_t n = 0; n < notes; ++n) {
        const uint32_t at = QUORLA_ENTRY_NOTES + n * QUORLA_NOTE_SIZE + QUORLA_NOTE_FLAGS;
        const uint32_t flags = quorla_get(entry, at, 4);
        quorla_put(entry, at, 4, set ? flags | bit : flags & ~bit);
    }
    return notes > 0;
}

// Applies `change` to the frame's entries that lie in the region; whether any changed.
inline bool ChangeFrame(void* frame, int32_t measure, const void* region, EntryChange change) {
    const int32_t firstMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_START_MEASURE, 2));
    const int32_t lastMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_END_MEASURE, 2));
    const auto start = static_cast<int32_t>(quorla_get(region, QUORLA_REGION_START_POSITION, 4));
    const auto end = static_cast<int32_t>(quorla_get(region, QUORLA_REGION_END_POSITION, 4));
    // The entries sit at a 32-bit address: on a 64-bit build the editor lends them below 4 GiB.
    auto* entries = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(quorla_get(frame, QUORLA_FRAME_ENTRIES, 4)));
    const int32_t count = static_cast<int16_t>(quorla_get(frame, QUORLA_FRAME_ENTRY_COUNT, 2));
    bool changed = false;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* entry = entries + k * QUORLA_ENTRY_SIZE;
        const auto position = static_cast<int32_t>(quorla_get(entry, QUORLA_ENTRY_POSITION, 4));
        if (measure == firstMeasure && position < start) continue;
        if (measure == lastMeasure && position >= end) continue;
        changed = change(entry) || changed;
    }
    return changed;
}

// The walk of a flag command over the region: 1 when it ran to its end, 0 when the user
// cancelled or the editor lacks a service.
inline int16_t Walk(const Services& s, const void* region, EntryChange change) {
    if (!s.All()) return 0;  // an editor without a service this command needs: it does not run
    const auto startRef = static_cast<uint16_t>(quorla_get(region, QUORLA_REGION_START_REF, 2));
    // Counters wider than the 16-bit bounds, so that a region ending at 32767 ends.
    const int32_t firstStaff = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_START_STAFF, 2));
    const int32_t lastStaff = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_END_STAFF, 2));
    const int32_t firstMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_START_MEASURE, 2));
    const int32_t lastMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_END_MEASURE, 2));

    const QuorlaMassEditHandle edit = s.start(region, 0, QUORLA_SERVICE_VERSION);
    for (int32_t measure = firstMeasure; measure <= lastMeasure; ++measure)
        for (int32_t staff = firstStaff; staff <= lastStaff; ++staff) {
            const auto st = static_cast<int16_t>(staff), m = static_cast<int16_t>(measure);
            if (s.progress(edit, 4, st, m, -1, QUORLA_SERVICE_VERSION) == 0) {
                s.end(edit, 1, QUORLA_SERVICE_VERSION);
                return 0;
            }
            for (int16_t layer = 0; layer < 4; ++layer) {
                if (s.shown(layer, QUORLA_SERVICE_VERSION) == 0) continue;
                void* frame = s.load(startRef, st, m, layer, 1, QUORLA_SERVICE_VERSION);
                if (frame == nullptr) continue;
                if (ChangeFrame(frame, measure, region, change)) s.save(frame, QUORLA_SERVICE_VERSION);
                s.release(frame, QUORLA_SERVICE_VERSION);
            }
        }
    s.end(edit, 0, QUORLA_SERVICE_VERSION);
    return 1;
}

}  // namespace example

// The four entry points every example answers alike: the interface's version, and 1 for
// init and menu status; nothing to release at terminate. Written once in the plug-in's
// extern "C" block.
#define EXAMPLE_PLAIN_ENTRY_POINTS                                                                   \
    QUORLA_EXPORT uint32_t QL_CALL QuorlaExtensionVersion(uint32_t) { return QUORLA_EXTENSION_VERSION; } \
    QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionInit(uint32_t, uint32_t) { return 1; }              \
    QUORLA_EXPORT void QL_CALL QuorlaExtensionTerminate(uint32_t) {}                                  \
    QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }

#endif
