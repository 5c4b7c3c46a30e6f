#pragma once
// Every answer the editor may give and every argument it may pass that the interface leaves
// open, one row per call: the services a plug-in calls and the entry points the editor
// calls. The validator's editor draws from the whole of each space (level 4) and gives
// each space's ends in turn (level 3), so that a plug-in that takes more from an answer
// than the interface promises (a negative progress answer as a cancel, a handle of 0 as a
// failure, an unused argument as a switch) fails.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "editor/standin_editor.h"

namespace sim::validate {

enum class Space {
    kAny32,      // any 32-bit value, 0 included
    kAny16,      // any 16-bit value, 0 included
    kNonZero16,  // any 16-bit value but 0 (0 means something else: a cancel, a hidden layer)
    kFrameOrNone,  // a frame, or none (null): QL_LoadTGF
};

// What one run's editor answers and passes where the interface leaves it open.
struct EditorAnswers {
    int16_t shown = 1, progress = 1, ended = 1, stored = 1, released = 1, delivered = 1, dataStored = 1;
    uint32_t handle = 0x5EED0001;
    uint32_t invokeFirst = 0, invokeLast = 0;  // QuorlaExtensionInvoke's unused arguments
    bool operator==(const EditorAnswers&) const = default;
};

struct AnswerSpace {
    const char* call;  // a service's or an entry point's name
    const char* what;  // which answer or argument, and what the interface says of it
    Space space;
    void (*set)(EditorAnswers& answers, uint32_t value);  // null: the checks of the entry point draw its arguments
};

std::span<const AnswerSpace> AnswerSpaces();
// The ends of a space: both ends of the word, 0 and its neighbours where they are in it.
std::vector<uint32_t> SpaceEnds(Space space);
// A value of the space from any random number.
uint32_t InSpace(Space space, uint64_t random);
// The k-th set of ends: every row at its (k mod its count)-th end; as many sets as the
// longest row has ends.
int EndSets();
EditorAnswers AtEnds(int k);
// Every row drawn from its whole space.
EditorAnswers Drawn(uint64_t seed);
// Into the editor's settings (the unused arguments are the run's own).
void Apply(const EditorAnswers& answers, standin::Editor& editor);
// "progress answered -1, the mass-edit handle 0x00000000, ...": the answers that differ
// from the ordinary ones, and the unused arguments, for a label.
std::string AnswersText(const EditorAnswers& answers);

}  // namespace sim::validate
