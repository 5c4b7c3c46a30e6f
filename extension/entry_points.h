#pragma once
// The plug-in interface: the six functions the editor looks up by name in a plug-in after
// loading it. This header is the one statement of their names and types, shared by the
// module, which exports them, and by every program that loads a plug-in, which binds them:
// a change on one side is a change on both.
//
//   ENTRY(Name, field, Result, (parameters))   exported as QuorlaExtension<Name>
//
// Arguments named unused are passed by the editor and not read by this module.

#include <cstdint>

#include "host/calling_convention.h"

// clang-format off
#define REGIONFLAGS_ENTRY_POINTS(ENTRY) \
    ENTRY(Version, version, uint32_t, (uint32_t unused)) \
    ENTRY(Init, init, int16_t, (uint32_t unused1, uint32_t unused2)) \
    ENTRY(Enumerate, enumerate, int16_t, (uint32_t unused, int16_t index, void* item)) \
    ENTRY(Invoke, invoke, int16_t, (uint32_t unused1, int16_t index, const void* region, uint32_t unused2)) \
    ENTRY(Terminate, terminate, void, (uint32_t unused)) \
    ENTRY(GetMenuStatus, getMenuStatus, int16_t, (uint32_t unused))
// clang-format on

#if defined(_WIN32)
#define REGIONFLAGS_EXPORT  // the module definition file names the exports
#else
#define REGIONFLAGS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The function types, QuorlaExtensionVersionFunction and so on, and the module's exports
// declared from them, so that a definition that strays from its type does not compile.
#define REGIONFLAGS_ENTRY_TYPE(Name, field, Result, Parameters) \
    using QuorlaExtension##Name##Function = Result QL_CALL Parameters;
REGIONFLAGS_ENTRY_POINTS(REGIONFLAGS_ENTRY_TYPE)
#undef REGIONFLAGS_ENTRY_TYPE

#define REGIONFLAGS_ENTRY_DECLARATION(Name, field, Result, Parameters) \
    REGIONFLAGS_EXPORT QuorlaExtension##Name##Function QuorlaExtension##Name;
REGIONFLAGS_ENTRY_POINTS(REGIONFLAGS_ENTRY_DECLARATION)
#undef REGIONFLAGS_ENTRY_DECLARATION
}

namespace regionflags::extension {
inline constexpr uint32_t kExtensionVersion = 0x07000000;
}  // namespace regionflags::extension
