/*
 * Chooses how a data-record load is answered from its tag. Zero-probe tags count any bytes the
 * editor wrote even when it refuses. "SOSD" falls back to a zeroed record when "otSD" exists.
 * Field-mapped tags are gathered from "ot" records, and array-mapped tags are read as consecutive
 * "ot" records. Every other tag, and any accepted probe or "SOSD", is forwarded with the caller's
 * own arguments.
 */
#include "host/translate/array_map.h"
#include "host/translate/data_records.h"
#include "host/translate/field_maps.h"
#include "host/translate/field_translation.h"
#include "host/translate/ot_records.h"
#include "host/translate/tag_words.h"
#include "host/translate/translation.h"

namespace regionflags::host::translate {
namespace {

// The byte count that the "SOSD" fallback reports and clears.
constexpr int32_t kSosdRecordSize = 66;

// The editor lacks "SOSD": a zero-filled record stands in for it where "otSD" exists.
int16_t LoadSosdFallback(const DataRecordServices& editor, const EDataKey& key, void* buffer, int32_t* size) {
    if (size == nullptr) return 0;
    OtRecord presence{};
    // Whether the record exists is judged by the "otSD" record with the caller's key number and
    // extra at index 0.
    if (LoadOtRecord(editor, kTagOtSD, KeyNumber(key), 0, KeyExtra(key), presence) == 0) return 0;
    if (buffer == nullptr) {
        *size = kSosdRecordSize;
        return 1;
    }
    // At most 66 bytes are cleared: a capacity of 40 clears 40 and a capacity of 100 clears 66,
    // and *size is left as given.
    const int32_t clear = *size < kSosdRecordSize ? *size : kSosdRecordSize;
    ClearBytes(static_cast<uint8_t*>(buffer), clear);  // nothing for a negative count
    return 1;
}

int16_t GatherArray(const DataRecordServices& editor, const ArrayMatch& match, void* buffer, int32_t* size) {
    if (size == nullptr) return 0;
    // The array's size is 12 bytes per element; for example, 3 elements give 36.
    const int32_t bytes = kOtRecordSize * match.count;
    if (buffer == nullptr) {
        *size = bytes;
        return 1;
    }
    // A buffer too small for the whole array is refused before any element is loaded.
    if (*size < bytes) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint16_t k = 0; k < match.count; ++k) {
        OtRecord element{};
        // Element k comes from index firstIndex + k under key number -2; an element the editor
        // refuses stays zero.
        LoadOtRecord(editor, match.otTag, kOtKeyNumber, static_cast<int16_t>(match.firstIndex + k), 0, element);
        CopyBytes(out + static_cast<ptrdiff_t>(kOtRecordSize) * k, element.bytes, kOtRecordSize);
    }
    *size = bytes;
    return 1;
}

// 0 marks a tag that is not a zero probe.
int32_t ZeroProbeBytes(uint32_t tag) {
    if (tag == kTagZeroProbe48) return 48;
    if (tag == kTagZeroProbe108) return 108;
    return 0;
}

}  // namespace

int16_t TranslateLoad(const DataRecordServices& editor, uint32_t tag, void* key, void* buffer, int32_t* size,
                      uint32_t version) {
    const LoadEDataService editorLoad = editor.load;
    if (editorLoad == nullptr) return 0;
    // Without a key no key number can be read, so the call is forwarded untranslated.
    if (key == nullptr) return editorLoad(tag, key, buffer, size, version);
    const EDataKey& dataKey = *static_cast<const EDataKey*>(key);

    // A size-only call with a probe tag has no buffer to clear and goes on to the remaining tag
    // checks.
    if (const int32_t probe = ZeroProbeBytes(tag); probe != 0 && buffer != nullptr) {
        // The editor may refuse these while still filling the buffer; what it wrote counts.
        ClearBytes(static_cast<uint8_t*>(buffer), probe);
        if (editorLoad(tag, key, buffer, size, version) == 0)
            return AnyNonZero(static_cast<const uint8_t*>(buffer), probe) ? 1 : 0;
    } else if (tag == kTagSOSD) {
        if (editorLoad(tag, key, buffer, size, version) == 0) return LoadSosdFallback(editor, dataKey, buffer, size);
    } else if (const FieldMap* map = FindFieldMap(tag, KeyNumber(dataKey)); map != nullptr) {
        return GatherFields(editor, buffer, size, *map);
    } else if (const ArrayMatch match = FindArrayMap(tag, KeyNumber(dataKey)); match.otTag != 0) {
        return GatherArray(editor, match, buffer, size);
    }
    // An accepted probe or "SOSD" is asked again here, and that answer is the one returned.
    return editorLoad(tag, key, buffer, size, version);
}

}  // namespace regionflags::host::translate
