#include "host/service_wrappers.h"

#include "host/binding.h"
#include "host/translate/translation.h"

namespace regionflags::host {
namespace {

// The editor's two data-record services as the binding found them, null where it lacks one.
translate::DataRecordServices EditorDataRecords() {
    return {HostServiceAt<LoadEDataService>(kLoadEDataSlot), HostServiceAt<SaveEDataService>(kSaveEDataSlot)};
}

// Calls the service in `slot` with the wrapper's own arguments, at their own widths, or
// answers 0 (no frame) when the editor does not export it. The data-record services
// translate preference records around their forward.
template <HostService Slot, typename Service, typename... Args>
auto CallHostService(Args... args) {
    if constexpr (Slot == kLoadEDataSlot) {
        return translate::TranslateLoad(EditorDataRecords(), args...);
    } else if constexpr (Slot == kSaveEDataSlot) {
        return translate::TranslateSave(EditorDataRecords(), args...);
    } else {
        const auto service = HostServiceAt<Service>(Slot);
        using Result = decltype(service(args...));
        return service != nullptr ? service(args...) : NoAnswer<Result>();
    }
}

}  // namespace

// Parameters and Arguments are parenthesised lists already.
#define REGIONFLAGS_WRAPPER(Name, Result, Parameters, Arguments, Contract) \
    Result QL_##Name Parameters { return CallHostService<k##Name##Slot, Name##Service> Arguments; }  // NOLINT(bugprone-macro-parentheses)
REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, REGIONFLAGS_WRAPPER)
#undef REGIONFLAGS_WRAPPER

}  // namespace regionflags::host
