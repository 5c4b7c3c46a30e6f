/*
 * Checks that the host's record accessors agree byte for byte with the layout the editor side
 * writes. Each test builds raw bytes with the standin helpers, views them through a host record
 * type (ERegion, TgfEntry or TGF) by reinterpret_cast, and then reads or writes through the host
 * accessors. Results are compared against the literal values or against the editor side's own
 * readers.
 */
#include <gtest/gtest.h>

#include "editor/low_arena.h"
#include "editor/score.h"
#include "editor/standin_editor.h"
#include "host/records.h"

namespace {

using namespace regionflags::host;

// The module's accessors read what the editor wrote, each at its own offset and width.
TEST(HostRecords, AccessorsReadTheEditorsFields) {
    standin::Selection s;
    // The values sit at the edges of their widths: 32767 and -32768 are the int16 limits,
    // 0x7FFFFFFE is just under the int32 maximum, and the negatives catch any reading that drops
    // the sign or takes the wrong width.
    s.startRef = 0xBEEF;
    s.startStaff = -3;
    s.startMeasure = 32767;
    s.startPosition = -123456;
    s.endStaff = 12;
    s.endMeasure = -32768;
    s.endPosition = 0x7FFFFFFE;
    const auto bytes = standin::RegionBytes(s);
    const auto& region = *reinterpret_cast<const ERegion*>(bytes.data());
    EXPECT_EQ(RegionStartRef(region), 0xBEEF);
    EXPECT_EQ(RegionStartStaff(region), -3);
    EXPECT_EQ(RegionStartMeasure(region), 32767);
    EXPECT_EQ(RegionStartPosition(region), -123456);
    EXPECT_EQ(RegionEndStaff(region), 12);
    EXPECT_EQ(RegionEndMeasure(region), -32768);
    EXPECT_EQ(RegionEndPosition(region), 0x7FFFFFFE);

    // Note flags with the top bit set, 0x80000001 and 0xFFFFFFFF, compare equal to unsigned
    // literals only if NoteFlags reads all 32 bits unsigned.
    standin::EntryBytes entry = standin::MakeEntry(-77, 0xF00D, {0x11111111, 0x80000001, 0xFFFFFFFF}, 5);
    auto& e = *reinterpret_cast<TgfEntry*>(entry.data());
    EXPECT_EQ(EntryFlags(e), 0xF00D);
    EXPECT_EQ(EntryNoteCount(e), 3);
    EXPECT_EQ(EntryPosition(e), -77);
    EXPECT_EQ(NoteFlags(EntryNotes(e)[1]), 0x80000001u);
    EXPECT_EQ(NoteFlags(EntryNotes(e)[2]), 0xFFFFFFFFu);
}

TEST(HostRecords, WritingOneFieldLeavesEveryOtherByteAlone) {
    standin::EntryBytes entry = standin::MakeEntry(1, 0x1234, {0x00ABCDEF, 0x01020304}, 9);
    const standin::EntryBytes before = entry;
    auto& e = *reinterpret_cast<TgfEntry*>(entry.data());
    SetEntryFlags(e, EntryFlags(e) | kEntryNoSpacing);
    SetNoteFlags(EntryNotes(e)[1], NoteFlags(EntryNotes(e)[1]) | kNoteNoPlayback);
    // 0x1234 | 0x0800 is 0x1A34 and 0x01020304 | 0x00400000 is 0x01420304, so each write changes
    // exactly one byte (0x12 to 0x1A, 0x02 to 0x42), which the count of two below relies on.
    EXPECT_EQ(standin::EntryFlags(entry), 0x1234 | 0x0800);
    EXPECT_EQ(standin::NoteFlags(entry, 1), 0x01020304u | 0x00400000u);
    int differing = 0;
    for (size_t k = 0; k < entry.size(); ++k) differing += entry[k] != before[k];
    EXPECT_EQ(differing, 2);  // one byte of the entry flags, one of the note's flags
}

TEST(HostRecords, FrameEntriesFollowTheThirtyTwoBitAddressField) {
    standin::Frame frame = standin::MakeScore(1, 1).At(1, 1, 0);
    auto* entries = static_cast<standin::EntryBytes*>(standin::AllocateLow(2 * sizeof(standin::EntryBytes)));
    ASSERT_NE(entries, nullptr);
    const auto address = reinterpret_cast<uintptr_t>(entries);
    // The cast to uint32_t keeps only the low 32 bits, so FrameEntries can give back the exact
    // pointer only because the block from AllocateLow has an address that fits in 32 bits.
    standin::WriteLE(frame.header.data() + standin::kFrameEntriesField, 4, static_cast<uint32_t>(address));
    standin::SetFrameEntryCount(frame, 2);
    auto& tgf = *reinterpret_cast<TGF*>(frame.header.data());
    EXPECT_EQ(reinterpret_cast<void*>(FrameEntries(tgf)), static_cast<void*>(&entries[0]));
    // Stepping by one TgfEntry must land on the second EntryBytes, so the two record sizes have to
    // match.
    EXPECT_EQ(reinterpret_cast<void*>(FrameEntries(tgf) + 1), static_cast<void*>(&entries[1]));
    EXPECT_EQ(FrameEntryCount(tgf), 2);
    standin::FreeLow(entries, 2 * sizeof(standin::EntryBytes));
}

}  // namespace
