#pragma once
// The editor's services: one row each, in the editor's own table order. A row is all there
// is to know of a service: its name (QL_ and the row's first word), and for the nine the
// module calls, its result, its parameters with the exact width of each, and its contract
// (what is passed, what the module relies on, who owns what). Everything else is derived
// from these rows: the slot of every name, the function types, the module's wrappers, the
// stand-in editor's exports and its service record. Adding a service is one row.
//
//   NAMED(Name)                                            a service the module never calls
//   CALLED(Name, Result, (parameters), (arguments), "contract")
//
// Every called service takes the version word last; the module's own calls pass
// kHostCallVersion, a forwarded data-record call its caller's word.

#include <cstdint>

#include "host/calling_convention.h"

// clang-format off
#define REGIONFLAGS_HOST_SERVICES(NAMED, CALLED) \
    CALLED(LoadTGF, void*, (uint16_t startRef, int16_t staff, int16_t measure, int16_t layer, int16_t one, uint32_t version), \
           (startRef, staff, measure, layer, one, version), \
           "the region's startRef, a staff, measure and layer, and 1; answers a frame the editor allocated, with its entries and notes, lent until QL_FreeTGF") \
    NAMED(InsertEXENTRY) \
    NAMED(DeleteEXENTRY) \
    CALLED(SaveTGF, int16_t, (void* frame, uint32_t version), (frame, version), \
           "a frame lent by QL_LoadTGF; the editor takes over its entries and notes as they now stand; the answer is not read") \
    CALLED(FreeTGF, int16_t, (void* frame, uint32_t version), (frame, version), \
           "a frame lent by QL_LoadTGF; it goes back to the editor and is never touched again; the answer is not read") \
    NAMED(RebeamRegion) \
    NAMED(RebarRegion) \
    CALLED(LoadEData, int16_t, (uint32_t tag, void* key, void* buffer, int32_t* size, uint32_t version), \
           (tag, key, buffer, size, version), \
           "a tag word, the caller's key, a buffer or null for the size only, and the byte count (capacity in, record size out); non-zero in the low 16 bits when the record was delivered") \
    CALLED(SaveEData, int16_t, (uint32_t tag, void* key, const void* buffer, int32_t length, uint32_t version), \
           (tag, key, buffer, length, version), \
           "a tag word, the caller's key, the record's bytes and their count; non-zero when stored; 12 bytes under an \"ot\" tag replace what a later load of it returns") \
    NAMED(CreateEData) \
    NAMED(DeleteEData) \
    NAMED(PreviousEData) \
    NAMED(NextEData) \
    NAMED(Dialog) \
    NAMED(EndDialog) \
    NAMED(EnableDlgItem) \
    NAMED(SetDlgFocus) \
    NAMED(GetDlgCntlVal) \
    NAMED(SetDlgCntlVal) \
    NAMED(SlotToInst) \
    NAMED(InstToSlot) \
    NAMED(ScrollTo) \
    NAMED(Playback) \
    NAMED(ListenToMidi) \
    NAMED(FontNameToNum) \
    NAMED(FontNumToName) \
    NAMED(GetCurERegions) \
    NAMED(RedrawMusic) \
    NAMED(CopyMidi) \
    NAMED(PasteMidi) \
    NAMED(NoteToMidi) \
    NAMED(NoteMover) \
    NAMED(GetKeySig) \
    NAMED(SelectNote) \
    NAMED(SetTimer) \
    NAMED(GetDlgItemUser) \
    NAMED(SetDlgItemUser) \
    NAMED(MidiNoteToString) \
    NAMED(StringToMidiNote) \
    NAMED(GetSyllable) \
    NAMED(SyllableInfo) \
    NAMED(ParseCaretCommand) \
    NAMED(UpdateLayout) \
    NAMED(GetEntryMetrics) \
    NAMED(GetTGFEntryMetrics) \
    NAMED(FontDialog) \
    NAMED(SymbolDialog) \
    NAMED(SelectionDialog) \
    NAMED(GetMeasureDuration) \
    NAMED(GetTGFDuration) \
    NAMED(ReduceEntries) \
    CALLED(StartMassEdit, MassEditHandle, (const void* region, uint32_t zero, uint32_t version), (region, zero, version), \
           "the region lent to the command, and 0; answers a handle that is only ever handed back, untested") \
    CALLED(EndMassEdit, int16_t, (MassEditHandle handle, int16_t abandoned, uint32_t version), (handle, abandoned, version), \
           "the edit's handle, and 0 when the edit ran to its end or 1 when it was abandoned; the edit is closed; the answer is not read") \
    CALLED(MassEditProgress, int16_t, (MassEditHandle handle, int16_t four, int16_t staff, int16_t measure, int16_t minusOne, uint32_t version), \
           (handle, four, staff, measure, minusOne, version), \
           "the edit's handle, 4, the cell's staff and measure, and -1; answers 0 when the user cancelled, anything else to go on") \
    CALLED(GetShowLayer, int16_t, (int16_t layer, uint32_t version), (layer, version), \
           "a layer, 0 to 3; answers non-zero when the editor shows it") \
    NAMED(AlertMessage) \
    NAMED(GetDlgItemVal) \
    NAMED(SetDlgItemVal) \
    NAMED(GetDlgString) \
    NAMED(SetDlgString) \
    NAMED(SetCurERegion) \
    NAMED(SetCurrentOrvaneDocument) \
    NAMED(GetCurrentOrvaneDocument) \
    NAMED(GetNextOrvaneDocument) \
    NAMED(GetQuorlaPath) \
    NAMED(StartQuorlaEdit) \
    NAMED(EndQuorlaEdit) \
    NAMED(CancelQuorlaEdit) \
    NAMED(GetDocumentPath) \
    NAMED(SelectExpressionDialog) \
    NAMED(MassMover) \
    NAMED(RebuildMenuSystem) \
    NAMED(EnableBusyDetection) \
    NAMED(ExecuteMenuItem)
// clang-format on

// For a use of the table that takes only one kind of row.
#define REGIONFLAGS_SKIP_ROW(...)

namespace regionflags::host {

inline constexpr uint32_t kHostCallVersion = 0x08000000;

// Opened by the editor for one walk and only ever handed back to it.
using MassEditHandle = uint32_t;

// What a service call answers when no service answers it: 0, or no frame.
template <typename Result>
constexpr Result NoAnswer() {
    return Result{};
}

// The slot of every name: its place in the table.
enum HostService : uint16_t {
#define REGIONFLAGS_SLOT(Name, ...) k##Name##Slot,
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SLOT, REGIONFLAGS_SLOT)
#undef REGIONFLAGS_SLOT
    kHostEntryPointCount
};

inline constexpr const char* HostEntryPointNames[kHostEntryPointCount] = {
#define REGIONFLAGS_NAME(Name, ...) "QL_" #Name,
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_NAME, REGIONFLAGS_NAME)
#undef REGIONFLAGS_NAME
};

// The function type of every service the module calls: LoadTGFService and so on.
extern "C" {
#define REGIONFLAGS_SERVICE_TYPE(Name, Result, Parameters, Arguments, Contract) \
    using Name##Service = Result(QL_CALL*) Parameters;  // NOLINT(bugprone-macro-parentheses): a parameter list
REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, REGIONFLAGS_SERVICE_TYPE)
#undef REGIONFLAGS_SERVICE_TYPE
}

}  // namespace regionflags::host
