#pragma once
// Everything that shapes a walk, whichever build makes it: the plug-in file, the command, the
// region, the layers the editor hides and when the user cancels. This build applies it to
// its editor (ApplyRequest); the bridge carries it to the 32-bit build, which applies it the
// same way. A new option that shapes the walk is a field here, carried in CarryFields.

#include <array>
#include <cstdint>
#include <string>

#include "editor/standin_editor.h"

namespace sim {

struct RunRequest {
    std::string plugin;
    std::string command;  // as the user gave it: a menu text or an index
    standin::Selection region;
    std::array<bool, standin::kLayers> hiddenLayers{};
    int32_t cancelAfter = -1;  // cells visited before the editor cancels; -1: never

    bool operator==(const RunRequest&) const = default;
};

// Every field of a request, each once, in the order the bridge's file holds them: `carry`
// is called with each in turn, to write it or to read it. The bridge's round-trip test
// counts the fields of RunRequest against the fields carried here.
template <class Request, class Carry>
void CarryFields(Request& request, Carry&& carry) {
    carry(request.plugin);
    carry(request.command);
    carry(request.region);
    carry(request.hiddenLayers);
    carry(request.cancelAfter);
}

// The editor's settings the request decides: the hidden layers and the cancel point.
inline void ApplyRequest(const RunRequest& request, standin::Editor& editor) {
    for (size_t layer = 0; layer < request.hiddenLayers.size(); ++layer) editor.settings.hiddenLayers[layer] = request.hiddenLayers[layer];
    if (request.cancelAfter >= 0) editor.settings.cancelAtProgressCall = request.cancelAfter + 1;
}

}  // namespace sim
