#pragma once
// The translation's own loads and stores of "ot" records: always 12 bytes and
// kHostCallVersion, through the editor's services the wrappers handed in. No "ot" tag is
// translated, so these reach the editor exactly as a caller's "ot" call would.

#include <cstdint>

#include "host/translate/data_records.h"
#include "host/translate/translation.h"

namespace regionflags::host::translate {

// The record is cleared first, so a load the editor refuses leaves zeros, never stale bytes.
int16_t LoadOtRecord(const DataRecordServices& editor, uint32_t tag, int16_t number, int16_t index, uint32_t extra,
                     OtRecord& record);
void StoreOtRecord(const DataRecordServices& editor, uint32_t tag, int16_t number, int16_t index,
                   const OtRecord& record);

}  // namespace regionflags::host::translate
