/*
 * Builds preference records out of the editor's "ot" records on load and spreads them back on
 * store. GatherFields and ScatterFields walk the map's rows in order; each row not yet done leads
 * a group of rows that address the same "ot" record. That record is loaded once into a zeroed
 * OtRecord, and each row in the group then copies its field between its word or words there and
 * its offset in the caller's buffer. The `done` mask passed to VisitGroup puts each row in exactly
 * one group, and ScatterFields writes a record back only when a row in its group changed it.
 */
#include "host/translate/field_translation.h"

#include "host/bytes.h"
#include "host/translate/data_records.h"
#include "host/translate/ot_records.h"

namespace regionflags::host::translate {
namespace {

// The done mask holds one bit per row, so the map can have at most 64 rows.
static_assert(kMaxFieldMapRows <= 64);
constexpr uint64_t Bit(uint16_t row) { return uint64_t{1} << row; }

// Rows share a record when both tag id bytes, the key number and the key index match; their word
// index and size may differ.
bool SameRecord(const FieldMapRow& a, const FieldMapRow& b) {
    return a.id[0] == b.id[0] && a.id[1] == b.id[1] && a.keyNumber == b.keyNumber && a.keyIndex == b.keyIndex;
}

// Visits the lead row and every later row not yet done that addresses the same "ot"
// record, in table order, marking each done. The marks are this translation's own.
template <typename Visit>
void VisitGroup(const FieldMap& map, uint16_t lead, uint64_t& done, Visit visit) {
    // The scan starts at the lead because any earlier row with the same record would have led this
    // group and marked the lead done.
    for (uint16_t k = lead; k < map.rowCount; ++k) {
        if ((done & Bit(k)) != 0 || !SameRecord(map.rows[lead], map.rows[k])) continue;
        done |= Bit(k);
        visit(map.rows[k]);
    }
}

// A row key number of 0 stands for kOtKeyNumber; for example, keyNumber 0 with keyIndex 3
// addresses key (-2, 3).
int16_t RowKeyNumber(const FieldMapRow& row) { return row.keyNumber == 0 ? kOtKeyNumber : row.keyNumber; }

int16_t LoadRowRecord(const DataRecordServices& editor, const FieldMapRow& row, OtRecord& record) {
    // The loaded record starts zeroed, so if the editor refuses the load, every field the group
    // reads is zero.
    return LoadOtRecord(editor, OtTagWord(row.id), RowKeyNumber(row), row.keyIndex, 0, record);
}

void StoreRowRecord(const DataRecordServices& editor, const FieldMapRow& row, const OtRecord& record) {
    StoreOtRecord(editor, OtTagWord(row.id), RowKeyNumber(row), row.keyIndex, record);
}

// A 4-byte field spans two words and is converted only by a half swap; a 2-byte field goes through
// LoadedField with the row's conversion.
void LoadField(const FieldMapRow& row, OtRecord& record, uint8_t* pref) {
    const uint8_t* word = OtWord(record, row.wordIndex);
    if (row.size == 4) {
        uint32_t value = LoadU32(word);
        if (row.conversion == kConvSwapHalves) SwapHalves(value);
        StoreU32(pref + row.prefOffset, value);
    } else {
        StoreU16(pref + row.prefOffset, LoadedField(LoadU16(word), row.conversion));
    }
}

// Returns whether the field differed from the word or words as they stood.
bool SaveField(const FieldMapRow& row, const uint8_t* pref, OtRecord& record) {
    // Each field is compared with its current word or words, so rows that match leave `changed`
    // false and the record is not stored.
    uint8_t* word = OtWord(record, row.wordIndex);
    if (row.size == 4) {
        uint32_t value = LoadU32(pref + row.prefOffset);
        if (row.conversion == kConvSwapHalves) SwapHalves(value);
        if (value == LoadU32(word)) return false;
        StoreU32(word, value);
        return true;
    }
    const uint16_t value = SavedWord(LoadU16(pref + row.prefOffset), row.conversion);
    if (value == LoadU16(word)) return false;
    StoreU16(word, value);
    return true;
}

}  // namespace

// A null size answers 0; a null buffer is a size query that answers map.size and 1 without loading
// anything.
int16_t GatherFields(const DataRecordServices& editor, void* buffer, int32_t* size, const FieldMap& map) {
    if (size == nullptr) return 0;
    if (buffer == nullptr) {
        *size = map.size;
        return 1;
    }
    auto* pref = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    for (uint16_t lead = 0; lead < map.rowCount; ++lead) {
        if ((done & Bit(lead)) != 0) continue;
        OtRecord record{};
        LoadRowRecord(editor, map.rows[lead], record);
        VisitGroup(map, lead, done, [&](const FieldMapRow& row) { LoadField(row, record, pref); });
    }
    *size = map.size;
    return 1;
}

int16_t ScatterFields(const DataRecordServices& editor, const void* buffer, int32_t length, const FieldMap& map) {
    // A buffer shorter than the whole preference record is refused before any load.
    if (buffer == nullptr || length < map.size) return 0;
    const auto* pref = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    for (uint16_t lead = 0; lead < map.rowCount; ++lead) {
        if ((done & Bit(lead)) != 0) continue;
        OtRecord record{};
        LoadRowRecord(editor, map.rows[lead], record);
        bool changed = false;
        // The call comes before `|| changed` so that SaveField still runs for every row after an
        // earlier row has changed the record.
        VisitGroup(map, lead, done, [&](const FieldMapRow& row) { changed = SaveField(row, pref, record) || changed; });
        // The group is stored under the lead's key, which every row in the group shares.
        if (changed) StoreRowRecord(editor, map.rows[lead], record);
    }
    return 1;
}

}  // namespace regionflags::host::translate
