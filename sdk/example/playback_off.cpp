// A plug-in with one command, "Playback OFF": every note of the selected region marked not
// to play back. It does what the editor's own Playback OFF does, so quorla-sim validate
// holds it to that command's model as well as to the interface.
//
// Build it as a Linux .so for quorla-sim, or with the project's toolchain file as a 32-bit
// Windows DLL for the editor (see ../README.md). The DLL uses no C runtime: the editor
// serves a plug-in only KERNEL32's GetModuleHandleA and GetProcAddress.

#include "example_walk.h"

namespace {

const char kMenuText[] = "Playback OFF";
const char kDescription[] = "Mark the region's notes not to play back.";

#if defined(PLAYBACK_OFF_FIND_AT_ATTACH) && defined(_WIN32)
// Looked up once, in the DLL's entry point at attach (Windows allows GetProcAddress there),
// and kept: a plain record, since a DLL without a C runtime runs no constructors.
example::Services gServices;
#endif

// Each note of the entry marked not to play back; the entry's own flags left alone.
bool MarkNotes(uint8_t* entry) { return example::ChangeNotes(entry, QUORLA_NOTE_NO_PLAYBACK, true); }

}  // namespace

extern "C" {

EXAMPLE_PLAIN_ENTRY_POINTS

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
    if (index != 0 || item == nullptr) return 0;
    example::PutItem(item, kMenuText, kDescription);
    return 1;
}

QUORLA_EXPORT int16_t QL_CALL QuorlaExtensionInvoke(uint32_t, int16_t index, const void* region, uint32_t) {
    if (index != 0 || region == nullptr) return 0;
#if defined(PLAYBACK_OFF_FIND_AT_ATTACH) && defined(_WIN32)
    return example::Walk(gServices, region, MarkNotes);
#else
    return example::Walk(example::FindServices(), region, MarkNotes);  // looked up in each command: as allowed, and simplest
#endif
}

#if defined(_WIN32)
// The DLL's own entry point, in place of a C runtime's: loading and unloading succeed.
int __stdcall PlaybackOffDllEntry(void*, uint32_t reason, void*) {
#if defined(PLAYBACK_OFF_FIND_AT_ATTACH)
    if (reason == 1) gServices = example::FindServices();  // DLL_PROCESS_ATTACH
#else
    (void)reason;
#endif
    return 1;
}
#endif

}  // extern "C"
