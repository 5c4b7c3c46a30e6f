// A small plug-in of the editor's interface, written apart from regionflags, with one
// command that marks every note it meets; and, chosen by a macro, one fault, so that the
// validator's tests can show each fault caught by the check that names it:
//   BROKEN_RELEASES_TWICE        releases every frame twice
//   BROKEN_WRITES_PAST_ENTRIES   writes the flags of one entry past a frame's last
//   BROKEN_IGNORES_CANCEL        walks on when the progress call answers 0
//   BROKEN_NEVER_CLOSES          never closes the mass edit
//   BROKEN_RETURNS_1_AFTER_CANCEL closes the edit as abandoned but answers 1
//   BROKEN_UNTERMINATED_TEXT     fills its menu text's 64 bytes with no terminating zero
//   BROKEN_CRASHES_ON_NULL_FRAME uses a frame the editor refused
//   BROKEN_LOOPS_AT_32767        counts measures in 16 bits, so a region ending at 32767 never ends
// Without any, it keeps the interface.

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "extension/entry_points.h"
#include "host/services.h"

namespace {

using namespace regionflags::host;

constexpr uint32_t kVersion = 0x08000000;

template <typename Service>
Service Find(const char* name) {
    return reinterpret_cast<Service>(dlsym(RTLD_DEFAULT, name));
}

int32_t Read(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= static_cast<uint32_t>(at[k]) << (8 * k);
    return bytes == 2 ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
}

void MarkNotes(uint8_t* frame) {
    auto* entries = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(Read(frame + 14, 4))));
    const int count = Read(frame + 18, 2);
#if defined(BROKEN_WRITES_PAST_ENTRIES)
    const int last = count;  // one entry too many
#else
    const int last = count - 1;
#endif
    for (int k = 0; k <= last; ++k) {
        uint8_t* entry = entries + 146 * k;
        int notes = k < count ? Read(entry + 14, 2) : 1;
        notes = notes < 0 ? 0 : notes > 12 ? 12 : notes;
        for (int n = 0; n < notes; ++n) entry[16 + 10 * n + 6 + 2] |= 0x40;  // the note's no-playback bit
    }
}

}  // namespace

extern "C" {

uint32_t QuorlaExtensionVersion(uint32_t) { return 0x07000000; }
int16_t QuorlaExtensionInit(uint32_t, uint32_t) { return 1; }
int16_t QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }
void QuorlaExtensionTerminate(uint32_t) {}

int16_t QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
    if (index != 0) return 0;
    auto* bytes = static_cast<uint8_t*>(item);
    std::memset(bytes, 0, 196);
#if defined(BROKEN_UNTERMINATED_TEXT)
    std::memset(bytes, 'M', 64);
#else
    std::strcpy(reinterpret_cast<char*>(bytes), "Mark notes");
#endif
    std::strcpy(reinterpret_cast<char*>(bytes + 64), "Mark every note of the region not to play back.");
    std::strcpy(reinterpret_cast<char*>(bytes + 128), "Mark notes");
    bytes[192] = 1;
    return 1;
}

int16_t QuorlaExtensionInvoke(uint32_t, int16_t index, const void* region, uint32_t) {
    const auto start = Find<StartMassEditService>("QL_StartMassEdit");
    const auto progress = Find<MassEditProgressService>("QL_MassEditProgress");
    const auto end = Find<EndMassEditService>("QL_EndMassEdit");
    const auto shown = Find<GetShowLayerService>("QL_GetShowLayer");
    const auto load = Find<LoadTGFService>("QL_LoadTGF");
    const auto save = Find<SaveTGFService>("QL_SaveTGF");
    const auto release = Find<FreeTGFService>("QL_FreeTGF");
    if (index != 0 || region == nullptr || !start || !progress || !end || !shown || !load || !save || !release) return 0;
    const auto* r = static_cast<const uint8_t*>(region);
    const int32_t firstStaff = Read(r + 2, 2), firstMeasure = Read(r + 4, 2), lastStaff = Read(r + 12, 2),
                  lastMeasure = Read(r + 14, 2);
    const MassEditHandle edit = start(region, 0, kVersion);
#if defined(BROKEN_LOOPS_AT_32767)
    using Counter = int16_t;
#else
    using Counter = int32_t;
#endif
    for (Counter measure = static_cast<Counter>(firstMeasure); measure <= lastMeasure; ++measure)
        for (int32_t staff = firstStaff; staff <= lastStaff; ++staff) {
            if (progress(edit, 4, static_cast<int16_t>(staff), static_cast<int16_t>(measure), -1, kVersion) == 0) {
#if !defined(BROKEN_IGNORES_CANCEL)
                end(edit, 1, kVersion);
#if defined(BROKEN_RETURNS_1_AFTER_CANCEL)
                return 1;
#else
                return 0;
#endif
#endif
            }
            for (int16_t layer = 0; layer < 4; ++layer) {
                if (shown(layer, kVersion) == 0) continue;
                auto* frame = static_cast<uint8_t*>(
                    load(static_cast<uint16_t>(Read(r, 2)), static_cast<int16_t>(staff), static_cast<int16_t>(measure), layer, 1, kVersion));
#if !defined(BROKEN_CRASHES_ON_NULL_FRAME)
                if (frame == nullptr) continue;
#endif
                MarkNotes(frame);
                save(frame, kVersion);
                release(frame, kVersion);
#if defined(BROKEN_RELEASES_TWICE)
                release(frame, kVersion);
#endif
            }
        }
#if !defined(BROKEN_NEVER_CLOSES)
    end(edit, 0, kVersion);
#endif
    return 1;
}

}  // extern "C"
