#pragma once
// What the module's data-record wrappers do around the editor's own load and store:
// preference records ("pf" tags) are served out of the editor's "ot" records, three other
// tags have load fallbacks, and every other call is forwarded unchanged.

#include <cstdint>

#include "host/services.h"

namespace regionflags::host::translate {

// The editor's two data-record services, handed in by the module's wrappers as the binding
// found them: null where the editor lacks one. Every call a translation makes goes through
// these, the caller's forwarded call with its own version word and the translation's own
// "ot" loads and stores with kHostCallVersion.
struct DataRecordServices {
    LoadEDataService load;
    SaveEDataService save;
};

// Both answer 0 without any call when the editor lacks the service they forward to.
int16_t TranslateLoad(const DataRecordServices& editor, uint32_t tag, void* key, void* buffer, int32_t* size,
                      uint32_t version);
int16_t TranslateSave(const DataRecordServices& editor, uint32_t tag, void* key, const void* buffer, int32_t length,
                      uint32_t version);

}  // namespace regionflags::host::translate
