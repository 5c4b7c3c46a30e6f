// A plug-in with one command, "Playback OFF": every note of the selected region marked not
// to play back. It does what the editor's own Playback OFF does, so quorla-sim validate
// holds it to that command's model as well as to the interface.
//
// Build it as a Linux .so for quorla-sim, or with the project's toolchain file as a 32-bit
// Windows DLL for the editor (see ../README.md). The DLL uses no C runtime: the editor
// serves a plug-in only KERNEL32's GetModuleHandleA and GetProcAddress.

#include "quorla_extension.h"

namespace {

const char kMenuText[] = "Playback OFF";
const char kDescription[] = "Mark the region's notes not to play back.";

// The text, then zeros up to the field's end.
void PutText(uint8_t* item, uint32_t field, const char* text) {
    uint32_t k = 0;
    for (; k + 1 < QUORLA_ITEM_TEXT_SIZE && text[k] != '\0'; ++k) item[field + k] = static_cast<uint8_t>(text[k]);
    for (; k < QUORLA_ITEM_TEXT_SIZE; ++k) item[field + k] = 0;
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

Services FindServices() {
    return {Find<QuorlaStartMassEditService>("QL_StartMassEdit"), Find<QuorlaMassEditProgressService>("QL_MassEditProgress"),
            Find<QuorlaEndMassEditService>("QL_EndMassEdit"),     Find<QuorlaGetShowLayerService>("QL_GetShowLayer"),
            Find<QuorlaLoadTGFService>("QL_LoadTGF"),             Find<QuorlaSaveTGFService>("QL_SaveTGF"),
            Find<QuorlaFreeTGFService>("QL_FreeTGF")};
}

#if defined(PLAYBACK_OFF_FIND_AT_ATTACH) && defined(_WIN32)
// Looked up once, in the DLL's entry point at attach (Windows allows GetProcAddress there),
// and kept: a plain record, since a DLL without a C runtime runs no constructors.
Services gServices;
#endif

// Marks the notes of the frame's entries that lie in the region; whether it met a note.
bool MarkNotes(void* frame, int32_t measure, const void* region) {
    const int32_t firstMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_START_MEASURE, 2));
    const int32_t lastMeasure = static_cast<int16_t>(quorla_get(region, QUORLA_REGION_END_MEASURE, 2));
    const auto start = static_cast<int32_t>(quorla_get(region, QUORLA_REGION_START_POSITION, 4));
    const auto end = static_cast<int32_t>(quorla_get(region, QUORLA_REGION_END_POSITION, 4));
    // The entries sit at a 32-bit address: on a 64-bit build the editor lends them below 4 GiB.
    auto* entries = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(quorla_get(frame, QUORLA_FRAME_ENTRIES, 4)));
    const int32_t count = static_cast<int16_t>(quorla_get(frame, QUORLA_FRAME_ENTRY_COUNT, 2));
    bool met = false;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* entry = entries + k * QUORLA_ENTRY_SIZE;
        const auto position = static_cast<int32_t>(quorla_get(entry, QUORLA_ENTRY_POSITION, 4));
        if (measure == firstMeasure && position < start) continue;
        if (measure == lastMeasure && position >= end) continue;
        int32_t notes = static_cast<int16_t>(quorla_get(entry, QUORLA_ENTRY_NOTE_COUNT, 2));
        notes = notes < 0 ? 0 : notes > QUORLA_ENTRY_NOTE_SLOTS ? QUORLA_ENTRY_NOTE_SLOTS : notes;
        for (int32_t n = 0; n < notes; ++n) {
            const uint32_t at = QUORLA_ENTRY_NOTES + n * QUORLA_NOTE_SIZE + QUORLA_NOTE_FLAGS;
            quorla_put(entry, at, 4, quorla_get(entry, at, 4) | QUORLA_NOTE_NO_PLAYBACK);
            met = true;
        }
    }
    return met;
}

}  // namespace

extern "C" {

QUORLA_EXPORT uint32_t QL_CALL QuorlaExtensionVersion(uint32_t) { return QUORLA_EXTENSION_VERSION; }
QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionInit(uint32_t, uint32_t) { return 1; }
QUORLA_EXPORT void QL_CALL QuorlaExtensionTerminate(uint32_t) {}
QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
    if (index != 0 || item == nullptr) return 0;
    auto* bytes = static_cast<uint8_t*>(item);
    PutText(bytes, QUORLA_ITEM_MENU_TEXT, kMenuText);
    PutText(bytes, QUORLA_ITEM_DESCRIPTION, kDescription);
    PutText(bytes, QUORLA_ITEM_MENU_TEXT_AGAIN, kMenuText);
    quorla_put(bytes, QUORLA_ITEM_WORD_ONE, 2, 1);
    quorla_put(bytes, QUORLA_ITEM_WORD_ZERO, 2, 0);
    return 1;
}

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionInvoke(uint32_t, int16_t index, const void* region, uint32_t) {
    if (index != 0 || region == nullptr) return 0;
#if defined(PLAYBACK_OFF_FIND_AT_ATTACH) && defined(_WIN32)
    const Services& s = gServices;
#else
    const Services s = FindServices();  // looked up in each command: as allowed, and simplest
#endif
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
                if (MarkNotes(frame, measure, region)) s.save(frame, QUORLA_SERVICE_VERSION);
                s.release(frame, QUORLA_SERVICE_VERSION);
            }
        }
    s.end(edit, 0, QUORLA_SERVICE_VERSION);
    return 1;
}

#if defined(_WIN32)
// The DLL's own entry point, in place of a C runtime's: loading and unloading succeed.
int __stdcall PlaybackOffDllEntry(void*, uint32_t reason, void*) {
#if defined(PLAYBACK_OFF_FIND_AT_ATTACH)
    if (reason == 1) gServices = FindServices();  // DLL_PROCESS_ATTACH
#else
    (void)reason;
#endif
    return 1;
}
#endif

}  // extern "C"
