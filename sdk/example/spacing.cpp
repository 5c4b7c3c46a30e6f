// A plug-in with two commands, "Spacing OFF" and "Spacing ON": every entry of the selected
// region marked not to take part in music spacing, or to take part again. A spacing flag
// lives in two places, the entry's flags and each of its notes' flags, and these commands
// set or clear both (as the editor's own do: validate holds them to it).
//
// Built beside playback_off by the same CMake project (see ../README.md).

#include "example_walk.h"

namespace {

struct Command {
    const char* menuText;
    const char* description;
    example::EntryChange change;
};

// Both of the entry's spacing bits set or cleared; an entry in the region always changes
// (its flags are written, notes or not), so its frame is always handed back.
bool SpacingOff(uint8_t* entry) {
    quorla_put(entry, QUORLA_ENTRY_FLAGS, 2, quorla_get(entry, QUORLA_ENTRY_FLAGS, 2) | QUORLA_ENTRY_NO_SPACING);
    example::ChangeNotes(entry, QUORLA_NOTE_NO_SPACING, true);
    return true;
}
bool SpacingOn(uint8_t* entry) {
    quorla_put(entry, QUORLA_ENTRY_FLAGS, 2, quorla_get(entry, QUORLA_ENTRY_FLAGS, 2) & ~uint32_t{QUORLA_ENTRY_NO_SPACING});
    example::ChangeNotes(entry, QUORLA_NOTE_NO_SPACING, false);
    return true;
}

// The menu, in its order: a command's index is its row here.
const Command kCommands[] = {
    {"Spacing OFF", "Mark the region's entries to not use music spacing.", SpacingOff},
    {"Spacing ON", "Mark the region's entries to use music spacing.", SpacingOn},
};
constexpr int16_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

extern "C" {

EXAMPLE_PLAIN_ENTRY_POINTS

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
    if (index < 0 || index >= kCommandCount || item == nullptr) return 0;
    example::PutItem(item, kCommands[index].menuText, kCommands[index].description);
    return 1;
}

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionInvoke(uint32_t, int16_t index, const void* region, uint32_t) {
    if (index < 0 || index >= kCommandCount || region == nullptr) return 0;
    return example::Walk(example::FindServices(), region, kCommands[index].change);
}

#if defined(_WIN32)
// The DLL's own entry point, in place of a C runtime's: loading and unloading succeed.
int __stdcall ExampleDllEntry(void*, uint32_t, void*) { return 1; }
#endif

}  // extern "C"
