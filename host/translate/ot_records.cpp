/*
 * Builds the 8-byte key from a number, an index and an extra word, then calls the editor's load or
 * save with a 12-byte record and kHostCallVersion.
 */
#include "host/translate/ot_records.h"

namespace regionflags::host::translate {

int16_t LoadOtRecord(const DataRecordServices& editor, uint32_t tag, int16_t number, int16_t index, uint32_t extra,
                     OtRecord& record) {
    ClearBytes(record.bytes, kOtRecordSize);
    EDataKey key = MakeKey(number, index, extra);
    // The capacity passed in is the record's 12 bytes; the size the editor writes back is not
    // passed on.
    int32_t size = kOtRecordSize;
    return editor.load(tag, &key, record.bytes, &size, kHostCallVersion);
}

void StoreOtRecord(const DataRecordServices& editor, uint32_t tag, int16_t number, int16_t index,
                   const OtRecord& record) {
    // A store always keys with extra 0.
    EDataKey key = MakeKey(number, index, 0);
    editor.save(tag, &key, record.bytes, kOtRecordSize, kHostCallVersion);
}

}  // namespace regionflags::host::translate
