#pragma once
// The region flag walk's rules, written from the commands' description in the editor's own
// terms, apart from the module: the reference that the unit tests and the walk fuzzer hold
// the module to.

#include <cstdint>

#include "editor/standin_editor.h"

namespace standin::model {

// Calls `visit(staff, measure)` for every cell of the selection in walk order: measures
// outer, staves inner, both ascending; none when either range is reversed. The counters
// are wider than the 16-bit bounds, so a selection ending at 32767 ends.
template <typename Visit>
void ForEachCell(const Selection& selection, Visit visit) {
    for (int32_t measure = selection.startMeasure; measure <= selection.endMeasure; ++measure)
        for (int32_t staff = selection.startStaff; staff <= selection.endStaff; ++staff) visit(staff, measure);
}

// Whether an entry at `position` of `measure` lies in the selection: from the start
// position on in the first measure, before the end position in the last, and every entry
// of a measure in between.
bool EntryInSelection(const Selection& selection, int32_t measure, int32_t position);

// Applies command 0 to 3 to `count` entries laid out one after another at `entries`, as
// the walk must: the command's bit set or cleared in every entry of the selection and in
// its notes (a note count taken as 0 to 12; a negative entry count is none), every other
// byte left alone. Returns whether an entry (Spacing) or a note of one was visited, which
// is what makes the walk store the frame.
bool ApplyCommand(int16_t command, const Selection& selection, int32_t measure, uint8_t* entries, int count);

}  // namespace standin::model
