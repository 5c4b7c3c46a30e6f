#include "extension/entry_points.h"

#include <type_traits>

#include "extension/command_table.h"
#include "extension/item_info.h"
#include "extension/region_walk.h"

using namespace regionflags::extension;

// Each export has exactly the type every loader binds it with.
#define REGIONFLAGS_CHECK_ENTRY(Name, field, Result, Parameters) \
    static_assert(std::is_same_v<decltype(QuorlaExtension##Name), QuorlaExtension##Name##Function>);
REGIONFLAGS_ENTRY_POINTS(REGIONFLAGS_CHECK_ENTRY)
#undef REGIONFLAGS_CHECK_ENTRY

extern "C" {

uint32_t QL_CALL QuorlaExtensionVersion(uint32_t /*unused*/) { return kExtensionVersion; }

int16_t QL_CALL QuorlaExtensionInit(uint32_t /*unused*/, uint32_t /*unused*/) { return 1; }

int16_t QL_CALL QuorlaExtensionEnumerate(uint32_t /*unused*/, int16_t index, void* item) {
    if (index < 0 || index >= kCommandCount || item == nullptr) return 0;
    FillItemInfo(static_cast<uint8_t*>(item), CommandTable[index]);
    return 1;
}

int16_t QL_CALL QuorlaExtensionInvoke(uint32_t /*unused*/, int16_t index, const void* region, uint32_t /*unused*/) {
    return RunRegionFlagWalk(index, static_cast<const regionflags::host::ERegion*>(region));
}

// Nothing was acquired, so nothing is released; the cached module handle is kept.
void QL_CALL QuorlaExtensionTerminate(uint32_t /*unused*/) {}

int16_t QL_CALL QuorlaExtensionGetMenuStatus(uint32_t /*unused*/) { return 1; }

}
