// The plug-in author's header says what the project's own tables say: the same entry-point
// types (redeclared here, so a difference does not compile), the same service types for
// every service the module calls, the same record offsets and bits.

#include <gtest/gtest.h>

#include <type_traits>

#include "extension/entry_points.h"
#include "extension/item_info.h"
#include "host/records.h"
#include "host/services.h"
#include "sdk/include/quorla_extension.h"

namespace {

using namespace regionflags;

// Each service row gives one static_assert that the header's Quorla<Name>Service is exactly
// host::<Name>Service. A changed signature, or a service with no type in the header, stops the
// build rather than a test run.
#define SDK_SAME_SERVICE(Name, Result, Parameters, Arguments, Contract) \
    static_assert(std::is_same_v<Quorla##Name##Service, host::Name##Service>, "QL_" #Name " differs in the SDK header");
// The table expands once, and every row it hands to SDK_SAME_SERVICE gets its own check, so a
// service added to the host table is checked here without editing this file.
REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, SDK_SAME_SERVICE)
#undef SDK_SAME_SERVICE

static_assert(QUORLA_EXTENSION_VERSION == extension::kExtensionVersion);
// A plug-in built against the header reports these versions, so they must match what the host
// checks.
static_assert(QUORLA_SERVICE_VERSION == host::kHostCallVersion);
static_assert(std::is_same_v<QuorlaMassEditHandle, host::MassEditHandle>);

// The item record's size and field offsets are compared by value, so a field moved on either side
// fails at compile time.
static_assert(QUORLA_ITEM_SIZE == extension::kItemInfoSize);
static_assert(QUORLA_ITEM_TEXT_SIZE == extension::kItemTextFieldSize);
static_assert(QUORLA_ITEM_MENU_TEXT == extension::kItemMenuTextOffset);
static_assert(QUORLA_ITEM_DESCRIPTION == extension::kItemDescriptionOffset);
static_assert(QUORLA_ITEM_MENU_TEXT_AGAIN == extension::kItemMenuTextAgainOffset);
static_assert(QUORLA_ITEM_WORD_ONE == extension::kItemFirstWordOffset);
static_assert(QUORLA_ITEM_WORD_ZERO == extension::kItemSecondWordOffset);

// The region, frame, entry and note records follow, each with its size, offsets and the slot count
// that sizes an entry's note array.
static_assert(QUORLA_REGION_SIZE == host::kRegionSize);
static_assert(QUORLA_REGION_START_REF == host::kRegionStartRefOffset);
static_assert(QUORLA_REGION_START_STAFF == host::kRegionStartStaffOffset);
static_assert(QUORLA_REGION_START_MEASURE == host::kRegionStartMeasureOffset);
static_assert(QUORLA_REGION_START_POSITION == host::kRegionStartPositionOffset);
static_assert(QUORLA_REGION_END_STAFF == host::kRegionEndStaffOffset);
static_assert(QUORLA_REGION_END_MEASURE == host::kRegionEndMeasureOffset);
static_assert(QUORLA_REGION_END_POSITION == host::kRegionEndPositionOffset);
static_assert(QUORLA_FRAME_ENTRIES == host::kFrameEntriesOffset);
static_assert(QUORLA_FRAME_ENTRY_COUNT == host::kFrameEntryCountOffset);
static_assert(QUORLA_ENTRY_SIZE == host::kEntrySize);
static_assert(QUORLA_ENTRY_FLAGS == host::kEntryFlagsOffset);
static_assert(QUORLA_ENTRY_NOTE_COUNT == host::kEntryNoteCountOffset);
static_assert(QUORLA_ENTRY_NOTES == host::kEntryNotesOffset);
static_assert(QUORLA_ENTRY_POSITION == host::kEntryPositionOffset);
static_assert(QUORLA_ENTRY_NOTE_SLOTS == host::kEntryNoteSlots);
static_assert(QUORLA_NOTE_SIZE == host::kNoteSize);
static_assert(QUORLA_NOTE_FLAGS == host::kNoteFlagsOffset);
// The flag bits are compared as values, so a bit renumbered on one side is caught.
static_assert(QUORLA_ENTRY_NO_SPACING == host::kEntryNoSpacing);
static_assert(QUORLA_NOTE_NO_SPACING == host::kNoteNoSpacing);
static_assert(QUORLA_NOTE_NO_PLAYBACK == host::kNoteNoPlayback);

// The header's field helpers read and write little-endian, unaligned, as the records are.
TEST(SdkHeader, FieldHelpersAreLittleEndianAndUnaligned) {
    // Bytes 1 to 4 hold 0x12345678 low byte first, at an odd offset. The 0xFF bytes around them
    // show any read or write that strays outside its width.
    uint8_t record[8] = {0xFF, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(quorla_get(record, 1, 4), 0x12345678u);
    // The width bounds the read: two bytes from offset 1 give only 0x78 and 0x56.
    EXPECT_EQ(quorla_get(record, 1, 2), 0x5678u);
    // Writing 0xBEEF two bytes wide at offset 3 puts 0xEF in byte 3 and 0xBE in byte 4, over 0x34
    // and 0x12.
    quorla_put(record, 3, 2, 0xBEEF);
    EXPECT_EQ(record[3], 0xEF);
    EXPECT_EQ(record[4], 0xBE);
    // Byte 5 keeps 0xFF, which shows the write stops at its width.
    EXPECT_EQ(record[5], 0xFF);
}

}  // namespace
