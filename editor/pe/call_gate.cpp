/*
 * Checks what a call into a Windows DLL left behind. The external standin_gate_call makes the call
 * and fills a GateState with the registers, stack pointers, flags and x87 environment found
 * afterwards. GatedCall compares these with what the callee had to keep. Each mismatch is added to
 * GateBreaches under the call's name, and the call's result is returned either way.
 */
#include "editor/pe/call_gate.h"

#include <cstdio>

#include "editor/x87_stack.h"

namespace {

// Filled in by standin_gate_call through a pointer, so its layout is shared with that routine.
struct GateState {
    uint32_t ebx, esi, edi, ebp, espAtCall, espAfter, eflags, frame;
    uint32_t x87ControlBefore;
    uint32_t x87After[7];  // the x87 environment: control word, status word, tag word, ...
};

// Placed in the registers the callee must keep before the call; any other value found afterwards
// means the callee changed it.
constexpr uint32_t kEbx = 0x5EB0B0B0, kEsi = 0x51515151, kEdi = 0xD1D1D1D1, kEbp = 0xEB9EB9EB;
// The direction flag is bit 10 of EFLAGS.
constexpr uint32_t kDirectionFlag = 0x400;

}  // namespace

extern "C" uint32_t standin_gate_call(const void* target, const uint32_t* args, uint32_t count, GateState* state);

namespace standin::pe {

std::vector<std::string>& GateBreaches() {
    static std::vector<std::string> breaches;
    return breaches;
}

uint32_t GatedCall(const void* target, const uint32_t* args, uint32_t count, Convention convention, const char* what) {
    GateState state{};
    const uint32_t result = standin_gate_call(target, args, count, &state);
    auto breach = [&](const std::string& text) { GateBreaches().push_back(std::string(what) + ": " + text); };
    auto kept = [&](const char* name, uint32_t expected, uint32_t found) {
        if (found == expected) return;
        char text[96];
        std::snprintf(text, sizeof text, "%s not kept (0x%08X before the call, 0x%08X after)", name, expected, found);
        breach(text);
    };
    kept("ebx", kEbx, state.ebx);
    kept("esi", kEsi, state.esi);
    kept("edi", kEdi, state.edi);
    kept("ebp", kEbp, state.ebp);
    // Under stdcall the callee pops 4 bytes per slot, e.g. 3 slots leave the stack pointer 12
    // bytes higher; under cdecl it is unchanged.
    const uint32_t popped = convention == Convention::kStdcall ? 4 * count : 0;
    if (state.espAfter != state.espAtCall + popped) {
        char text[128];
        std::snprintf(text, sizeof text, "the stack pointer moved by %d bytes over the call; %s leaves it moved by %u",
                      static_cast<int>(state.espAfter - state.espAtCall),
                      convention == Convention::kStdcall ? "stdcall" : "cdecl", popped);
        breach(text);
    }
    if ((state.eflags & kDirectionFlag) != 0) breach("the direction flag left set");
    // The x87 register stack empty after the call, and the control word (precision,
    // rounding, masks) as the caller set it.
    if (const std::string left = X87StackLeft(state.x87After[2] & 0xFFFF); !left.empty()) breach(left);
    // The control word is the low 16 bits of the environment's first word.
    const uint32_t control = state.x87After[0] & 0xFFFF;
    if (control != (state.x87ControlBefore & 0xFFFF)) {
        char text[96];
        std::snprintf(text, sizeof text, "the x87 control word not kept (0x%04X before the call, 0x%04X after)",
                      state.x87ControlBefore & 0xFFFF, control);
        breach(text);
    }
    return result;
}

}  // namespace standin::pe
