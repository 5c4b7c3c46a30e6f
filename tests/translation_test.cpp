// The translating load and store, case by case: the worked examples of each path, the
// refusals, the special load tags and the plain forwards.

#include <gtest/gtest.h>

#include <cstring>

#include "support/data_record_fixture.h"

namespace {

using testsupport::Tag;
using testsupport::Words;
using Translation = testsupport::DataRecordFixture;

// The seven two-byte fields are word 1 of ot13, word 3 of ot39, words 0 and 5 of ot36 and words 0
// to 2 of ot37, read in that record order.
TEST_F(Translation, PlayerPreferencesLoadFromFourRecords) {
    PutOt("13", -2, 0, {0, 0x1301, 0, 0, 0, 0});
    PutOt("39", -2, 0, {0, 0, 0, 0x3903, 0, 0});
    PutOt("36", -2, 0, {0x3600, 0, 0, 0, 0, 0x3605});
    PutOt("37", -2, 0, {0x3700, 0x3701, 0x3702, 0, 0, 0});
    uint8_t buffer[14];
    int32_t size = 14;
    ASSERT_EQ(Load(Tag("pfPL"), 0, buffer, &size), 1);
    const std::vector<std::string> expected = {OtLoad("ot13", -2, 0), OtLoad("ot39", -2, 0), OtLoad("ot36", -2, 0),
                                               OtLoad("ot37", -2, 0)};
    EXPECT_EQ(editor.CallTexts(), expected);
    const uint16_t fields[] = {0x1301, 0x3903, 0x3600, 0x3605, 0x3700, 0x3701, 0x3702};
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(standin::ReadLE(buffer + 2 * k, 2), fields[k]) << k;
}

TEST_F(Translation, AStoreWritesBackOnlyTheRecordWhoseWordChanged) {
    PutOt("13", -2, 0, {1, 2, 3, 4, 5, 6});
    PutOt("39", -2, 0, {7, 8, 9, 10, 11, 12});
    PutOt("36", -2, 0, {13, 14, 15, 16, 17, 18});
    PutOt("37", -2, 0, {19, 20, 21, 22, 23, 24});
    uint8_t buffer[14];
    int32_t size = 14;
    ASSERT_EQ(Load(Tag("pfPL"), 0, buffer, &size), 1);

    editor.calls.clear();
    // A store reloads all four records to compare against, so an unchanged buffer makes four loads
    // and writes nothing back.
    ASSERT_EQ(Save(Tag("pfPL"), 0, buffer, 14), 1);
    EXPECT_EQ(CallsTo("QL_LoadEData").size(), 4u);
    EXPECT_TRUE(CallsTo("QL_SaveEData").empty());

    standin::WriteLE(buffer + 6, 2, 0xBEEF);  // word 5 of "ot36"
    editor.calls.clear();
    ASSERT_EQ(Save(Tag("pfPL"), 0, buffer, 14), 1);
    // Only ot36 is written back, and only its word 5 takes the new value.
    EXPECT_EQ(CallsTo("QL_SaveEData"), std::vector<std::string>{OtStore("ot36", -2, 0)});
    EXPECT_EQ(OtWords("36", -2, 0), (Words{13, 14, 15, 16, 17, 0xBEEF}));
}

TEST_F(Translation, FourByteFieldsHoldTheUpperWordFirst) {
    PutOt("65", -2, 0, {0, 0, 0x0001, 0x0002, 0, 0});
    std::vector<uint8_t> buffer(44);
    int32_t size = 44;
    ASSERT_EQ(Load(Tag("pfPB"), 0, buffer.data(), &size), 1);
    // Words 2 and 3 of ot65 make the first four-byte field with word 2 as the upper half, so
    // 0x0001 and 0x0002 read as 0x00010002, and a store splits 0x00030004 back into 3 and 4.
    EXPECT_EQ(standin::ReadLE(buffer.data(), 4), 0x00010002u);
    standin::WriteLE(buffer.data(), 4, 0x00030004u);
    ASSERT_EQ(Save(Tag("pfPB"), 0, buffer.data(), 44), 1);
    EXPECT_EQ(OtWords("65", -2, 0), (Words{0, 0, 3, 4, 0, 0}));
}

TEST_F(Translation, TwoFieldsOnOneWordStoreTheLaterAndEitherCountsAsAChange) {
    PutOt("41", -2, 0, {0, 500, 0, 0, 0, 0});
    std::vector<uint8_t> buffer(104);
    int32_t size = 104;
    ASSERT_EQ(Load(Tag("pfMS"), 0, buffer.data(), &size), 1);
    // Offsets 16 and 50 both show word 1 of ot41.
    EXPECT_EQ(standin::ReadLE(buffer.data() + 16, 2), 500u);
    EXPECT_EQ(standin::ReadLE(buffer.data() + 50, 2), 500u);
    auto storesOf41 = [&] {
        int stores = 0;
        for (const std::string& text : CallsTo("QL_SaveEData")) stores += text.find("(ot41, -2, 0,") != std::string::npos;
        return stores;
    };
    struct Case {
        uint16_t at16, at50;
        bool stored;
        uint16_t word;
    };
    // A store happens when either field differs from the loaded 500, and the word takes the value
    // at offset 50: 600/500 stores 500 even though only offset 16 changed.
    for (const Case& c : {Case{500, 500, false, 500}, Case{600, 700, true, 700}, Case{600, 500, true, 500},
                          Case{500, 700, true, 700}}) {
        SCOPED_TRACE(std::to_string(c.at16) + "/" + std::to_string(c.at50));
        // Each case starts from the same record, so no case sees the word an earlier case stored.
        PutOt("41", -2, 0, {0, 500, 0, 0, 0, 0});
        editor.calls.clear();
        standin::WriteLE(buffer.data() + 16, 2, c.at16);
        standin::WriteLE(buffer.data() + 50, 2, c.at50);
        ASSERT_EQ(Save(Tag("pfMS"), 0, buffer.data(), 104), 1);
        EXPECT_EQ(storesOf41(), c.stored ? 1 : 0);
        EXPECT_EQ(OtWords("41", -2, 0)[1], c.word);
    }
}

TEST_F(Translation, LowByteFieldsComeBackSignExtended) {
    PutOt("12", -2, 0, {0, 0, 0, 0, 0, 0x0080});  // pfSS offset 28: high byte 0, low byte 128
    std::vector<uint8_t> buffer(96);
    int32_t size = 96;
    ASSERT_EQ(Load(Tag("pfSS"), 0, buffer.data(), &size), 1);
    EXPECT_EQ(standin::ReadLE(buffer.data() + 28, 2), 128u);
    editor.calls.clear();
    // The low byte 0x80 is stored back as 0xFF80, which differs from the loaded 0x0080, so the
    // unchanged buffer still writes ot12 once.
    ASSERT_EQ(Save(Tag("pfSS"), 0, buffer.data(), 96), 1);
    EXPECT_EQ(CallsTo("QL_SaveEData"), std::vector<std::string>{OtStore("ot12", -2, 0)});
    EXPECT_EQ(OtWords("12", -2, 0)[5], 0xFF80);
}

TEST_F(Translation, InvertedFieldsReadZeroAsOne) {
    PutOt("36", -2, 0, {0, 0, 0, 0, 0, 0});  // pfMS offset 12: word 1, inverted
    std::vector<uint8_t> buffer(104);
    int32_t size = 104;
    ASSERT_EQ(Load(Tag("pfMS"), 0, buffer.data(), &size), 1);
    // A stored zero in this field reads as 1, and writing 0 into it stores 1 again.
    EXPECT_EQ(standin::ReadLE(buffer.data() + 12, 2), 1u);
    standin::WriteLE(buffer.data() + 12, 2, 0);
    ASSERT_EQ(Save(Tag("pfMS"), 0, buffer.data(), 104), 1);
    EXPECT_EQ(OtWords("36", -2, 0)[1], 1);
}

TEST_F(Translation, ArrayRecordsAreWholeOtRecordsInIndexOrder) {
    for (int16_t k = 0; k < 11; ++k) PutOt("88", -2, k, {static_cast<uint16_t>(k), 1, 2, 3, 4, 5});
    std::vector<uint8_t> buffer(132, 0xEE);
    int32_t size = 131;
    // The eleven 12-byte ot88 records need 132 bytes; 131 is refused with no editor call and the
    // size left as it was.
    EXPECT_EQ(Load(Tag("pfGG"), 0, buffer.data(), &size), 0);
    EXPECT_TRUE(editor.calls.empty());
    EXPECT_EQ(size, 131);
    size = 132;
    ASSERT_EQ(Load(Tag("pfGG"), 0, buffer.data(), &size), 1);
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(editor.calls[static_cast<size_t>(k)].text, OtLoad("ot88", -2, k));
        EXPECT_EQ(standin::ReadLE(buffer.data() + 12 * k, 2), static_cast<uint32_t>(k));
    }
    // Offset 120 is the first byte of element 10, its word 0.
    buffer[12 * 10] = 0x77;
    editor.calls.clear();
    ASSERT_EQ(Save(Tag("pfGG"), 0, buffer.data(), 132), 1);
    // All eleven elements are stored whether or not they changed, with no load beforehand.
    EXPECT_EQ(CallsTo("QL_SaveEData").size(), 11u);
    EXPECT_TRUE(CallsTo("QL_LoadEData").empty());
    EXPECT_EQ(OtWords("88", -2, 10)[0], 0x77);
}

TEST_F(Translation, ANumberedArrayRecordIsTheElementOfThatNumber) {
    PutOt("40", -2, 4, {9, 9, 9, 9, 9, 9});
    uint8_t buffer[12];
    int32_t size = 12;
    // The number 5 reaches ot40 element 4.
    ASSERT_EQ(Load(Tag("pfSN"), 5, buffer, &size), 1);
    EXPECT_EQ(editor.CallTexts(), std::vector<std::string>{OtLoad("ot40", -2, 4)});
    editor.calls.clear();
    ASSERT_EQ(Save(Tag("pfSN"), 5, buffer, 12), 1);
    EXPECT_EQ(editor.CallTexts(), std::vector<std::string>{OtStore("ot40", -2, 4)});
}

// Requests the translation refuses without asking the editor anything.
TEST_F(Translation, RefusesShortOrMissingRecordsBeforeAnyEditorCall) {
    // Filling with 0xEE and a size of 200 shows any write the refused requests make; the checks
    // follow the loop.
    std::vector<uint8_t> buffer(200, 0xEE);
    int32_t size = 200;
    struct Case {
        const char* name;
        std::function<int16_t()> call;
    };
    const std::vector<Case> cases = {
        {"field-mapped load without a size", [&] { return Load(Tag("pfPL"), 0, buffer.data(), nullptr); }},
        {"array-mapped load without a size", [&] { return Load(Tag("pfGG"), 0, buffer.data(), nullptr); }},
        {"field-mapped store without a buffer", [&] { return Save(Tag("pfPL"), 0, nullptr, 14); }},
        {"array-mapped store without a buffer", [&] { return Save(Tag("pfTX"), 0, nullptr, 96); }},
        {"field-mapped store one byte short", [&] { return Save(Tag("pfPB"), 0, buffer.data(), 43); }},
        {"music spacing store short of its 104 bytes", [&] { return Save(Tag("pfMS"), 0, buffer.data(), 103); }},
        {"array-mapped store one byte short", [&] { return Save(Tag("pfTX"), 0, buffer.data(), 95); }},
        {"negative store length", [&] { return Save(Tag("pfPL"), 0, buffer.data(), -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0);
        EXPECT_TRUE(editor.calls.empty());
    }
    EXPECT_EQ(size, 200);
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 0xEE);
    // The exact lengths 44 and 104 are accepted, so the refusals at 43 and 103 fall by a single
    // byte.
    EXPECT_EQ(Save(Tag("pfPB"), 0, buffer.data(), 44), 1);
    EXPECT_EQ(Save(Tag("pfMS"), 0, buffer.data(), 104), 1);
}

TEST_F(Translation, AFailedInnerLoadLeavesZerosNotStaleBytes) {
    uint8_t buffer[14];
    std::memset(buffer, 0xEE, sizeof buffer);
    int32_t size = 14;
    // A load still answers 1 when none of the records exist, and the buffer comes back zeroed.
    ASSERT_EQ(Load(Tag("pfPL"), 0, buffer, &size), 1);  // the editor has none of the four records
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 0);
    standin::WriteLE(buffer + 2, 2, 5);
    ASSERT_EQ(Save(Tag("pfPL"), 0, buffer, 14), 1);
    // Offset 2 is the second field, word 3 of ot39, so the store makes that record with 5 there.
    EXPECT_EQ(OtWords("39", -2, 0), (Words{0, 0, 0, 5, 0, 0}));
}

TEST_F(Translation, OldCallersStoreAsTheyAreButLoadsAreAlwaysTranslated) {
    uint8_t buffer[14] = {};
    editor.settings.failingStores = {{Tag("pfPL"), 0, 123}};
    // With the version word 0x07000000 the store goes to the editor as one unchanged call, and its
    // failing answer of 0 is what comes back.
    EXPECT_EQ(Save(Tag("pfPL"), 0, buffer, 14, 0x07000000), 0);  // the editor's own answer
    EXPECT_EQ(editor.CallTexts(), std::vector<std::string>{"QL_SaveEData(pfPL, 0, 123, 0, buffer, 14, 0x07000000)"});
    editor.calls.clear();
    Save(Tag("pfPL"), 0, buffer, 14, 0x80000000);  // negative as a signed word
    EXPECT_EQ(editor.calls.size(), 1u);
    editor.calls.clear();
    int32_t size = 14;
    // The same version word on a load is still translated into the four record loads.
    ASSERT_EQ(Load(Tag("pfPL"), 0, buffer, &size, 0x07000000), 1);
    EXPECT_EQ(editor.calls.size(), 4u);
}

TEST_F(Translation, EverythingElseIsForwardedUnchangedAsOneCall) {
    // Every forwarded load answers 77, so a 77 coming back shows the call passed through
    // untouched.
    editor.settings.loadAnswer = [](uint32_t, uint8_t*, int32_t*) { return std::optional<int16_t>(77); };
    uint8_t buffer[32] = {};
    struct Case {
        uint32_t tag;
        int16_t number;
        const char* load;
    };
    const Case cases[] = {
        {Tag("ot13"), -2, "QL_LoadEData(ot13, -2, 123, 0, buffer, 32, 0x08000000)"},
        {Tag("abcd"), 0, "QL_LoadEData(abcd, 0, 123, 0, buffer, 32, 0x08000000)"},
        {Tag("pfGb"), 5, "QL_LoadEData(pfGb, 5, 123, 0, buffer, 32, 0x08000000)"},
        {Tag("pfPF"), 2, "QL_LoadEData(pfPF, 2, 123, 0, buffer, 32, 0x08000000)"},
        {0x4F044958, 1, "QL_LoadEData(0x4F044958, 1, 123, 0, null, 32, 0x08000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        editor.calls.clear();
        int32_t size = 32;
        // This tag is loaded with a null buffer, and its store is not tried.
        const bool probe = c.tag == 0x4F044958;
        EXPECT_EQ(Load(c.tag, c.number, probe ? nullptr : buffer, &size), 77);
        EXPECT_EQ(editor.CallTexts(), std::vector<std::string>{c.load});
        if (probe) continue;
        editor.calls.clear();
        Save(c.tag, c.number, buffer, 32);
        ASSERT_EQ(editor.calls.size(), 1u);
        EXPECT_EQ(editor.calls[0].service, "QL_SaveEData");
    }
    // The SOSD store is written straight into the editor's records under the key shown.
    EXPECT_EQ(Save(Tag("SOSD"), 0, buffer, 32), 1);  // the store has no special tags
    EXPECT_EQ(editor.dataRecords.count({Tag("SOSD"), 0, 123}), 1u);
}

TEST_F(Translation, ZeroProbesCountWhatTheEditorWroteWhenItRefuses) {
    struct Case {
        uint32_t tag;
        size_t cleared;
    };
    // When the editor answers 0, the buffer is cleared up to the listed byte count before asking,
    // 48 or 108 here, and nothing after that count is touched.
    for (const Case& c : {Case{0x4F044958, 48}, Case{0x4F096649, 108}}) {
        SCOPED_TRACE(c.cleared);
        std::vector<uint8_t> buffer(128, 0xEE);
        int32_t size = 128;
        editor.calls.clear();
        editor.settings.loadAnswer = [](uint32_t, uint8_t*, int32_t*) { return std::optional<int16_t>(0); };
        EXPECT_EQ(Load(c.tag, 0, buffer.data(), &size), 0);
        for (size_t k = 0; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], k < c.cleared ? 0 : 0xEE) << k;
        EXPECT_EQ(editor.calls.size(), 1u);

        const size_t last = c.cleared - 1;
        editor.settings.loadAnswer = [last](uint32_t, uint8_t* b, int32_t*) {
            b[last] = 1;
            return std::optional<int16_t>(0);
        };
        // A nonzero byte written at the last cleared position turns the editor's 0 into a 1.
        EXPECT_EQ(Load(c.tag, 0, buffer.data(), &size), 1);

        int answer = 3;  // the editor has it: asked again, and the second answer counts
        editor.calls.clear();
        editor.settings.loadAnswer = [&answer](uint32_t, uint8_t*, int32_t*) { return std::optional<int16_t>(answer++); };
        // The first answer, 3, is not returned; the load is repeated with identical arguments and
        // the second answer, 4, comes back.
        EXPECT_EQ(Load(c.tag, 0, buffer.data(), &size), 4);
        ASSERT_EQ(editor.calls.size(), 2u);
        EXPECT_EQ(editor.calls[0].text, editor.calls[1].text);
    }
}

TEST_F(Translation, ScoreSetupAnEditorHasIsAskedForTwice) {
    editor.dataRecords[{Tag("SOSD"), 7, 123}] = std::vector<uint8_t>(66, 0x42);
    std::vector<uint8_t> buffer(100, 0xEE);
    int32_t size = 100;
    // The first call asks with the caller's capacity of 100 and the extra 99; the second asks
    // again with the record's own size of 66.
    EXPECT_EQ(Load(Tag("SOSD"), 7, buffer.data(), &size, kVersion, 99), 1);
    ASSERT_EQ(editor.calls.size(), 2u);
    EXPECT_EQ(editor.calls[0].text, "QL_LoadEData(SOSD, 7, 123, 99, buffer, 100, 0x08000000)");
    EXPECT_EQ(editor.calls[1].text, "QL_LoadEData(SOSD, 7, 123, 99, buffer, 66, 0x08000000)");
    EXPECT_EQ(buffer[65], 0x42);
}

TEST_F(Translation, ScoreSetupFallsBackToAZeroRecordWhereTheOtRecordExists) {
    PutOt("SD", 7, 0, {1, 1, 1, 1, 1, 1});
    struct Case {
        const char* name;
        bool buffer;
        bool sizeGiven;
        int32_t size;
        int16_t result;
        int32_t sizeAfter;
        size_t cleared;
    };
    // With capacity 100 the 66 bytes of the fallback record are zeroed while the size stays 100;
    // capacity 40 zeroes 40; no buffer reports 66; a negative capacity zeroes nothing but still
    // answers 1; and no size location refuses.
    const Case cases[] = {
        {"capacity 100", true, true, 100, 1, 100, 66},   {"capacity 40", true, true, 40, 1, 40, 40},
        {"size only", false, true, 0, 1, 66, 0},         {"negative capacity", true, true, -5, 1, -5, 0},
        {"no size location", true, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.calls.clear();
        std::vector<uint8_t> buffer(128, 0xEE);
        int32_t size = c.size;
        EXPECT_EQ(Load(Tag("SOSD"), 7, c.buffer ? buffer.data() : nullptr, c.sizeGiven ? &size : nullptr, kVersion, 99),
                  c.result);
        EXPECT_EQ(size, c.sizeAfter);
        for (size_t k = 0; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], k < c.cleared ? 0 : 0xEE) << k;
        if (c.result == 1) {
            EXPECT_EQ(editor.calls.back().text, OtLoad("otSD", 7, 0, 99));
        }
    }
    editor.dataRecords.clear();
    int32_t size = 100;
    std::vector<uint8_t> buffer(100, 0xEE);
    // With neither SOSD nor otSD present the load answers 0 and leaves the buffer as it was.
    EXPECT_EQ(Load(Tag("SOSD"), 7, buffer.data(), &size), 0);  // neither record exists
    EXPECT_EQ(buffer[0], 0xEE);
}

// A caller's capacity is only an upper bound: the count that comes back is the record's.
TEST_F(Translation, ATranslatedLoadReportsTheRecordsOwnSize) {
    struct Case {
        const char* tag;
        int16_t number;
        int32_t capacity;
        int32_t size;
    };
    // pfGG comes back as 132 bytes, eleven 12-byte records, even with a capacity of 500.
    const Case cases[] = {{"pfPL", 0, 100, 14}, {"pfMS", 0, 200, 104}, {"pfGG", 0, 500, 132}, {"pfSN", 5, 64, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<uint8_t> buffer(static_cast<size_t>(c.capacity));
        int32_t size = c.capacity;
        EXPECT_EQ(Load(Tag(c.tag), c.number, buffer.data(), &size), 1);
        EXPECT_EQ(size, c.size);
    }
}

// The key's extra is a 32-bit word, handed on whole to the "otSD" look-up.
TEST_F(Translation, ScoreSetupFallbackKeepsAnExtraBeyondSixteenBits) {
    PutOt("SD", 7, 0, {1, 1, 1, 1, 1, 1});
    std::vector<uint8_t> buffer(66, 0xEE);
    int32_t size = 66;
    // The extra 0x00012345 needs 17 bits, so narrowing it to 16 bits would show as 0x2345 in the
    // look-up text.
    EXPECT_EQ(Load(Tag("SOSD"), 7, buffer.data(), &size, kVersion, 0x00012345), 1);
    EXPECT_EQ(editor.calls.back().text, OtLoad("otSD", 7, 0, 0x00012345));
}

TEST_F(Translation, AMissingEditorServiceRefusesBeforeAnyCall) {
    uint8_t buffer[132] = {};
    int32_t size = 132;
    editor.settings.missingServices = {"QL_LoadEData"};
    // A missing load service refuses both translated and forwarded loads.
    EXPECT_EQ(Load(Tag("pfPL"), 0, nullptr, &size), 0);
    EXPECT_EQ(Load(Tag("abcd"), 0, buffer, &size), 0);
    EXPECT_EQ(Save(Tag("pfPL"), 0, buffer, 14), 0);  // spreading fields needs their records loaded
    EXPECT_TRUE(editor.calls.empty());
    EXPECT_EQ(Save(Tag("pfGs"), 1, buffer, 12), 1);  // whole records need only the store
    EXPECT_EQ(editor.calls.size(), 1u);

    // The binding goes back to its freshly loaded state before a different service goes missing.
    testsupport::ForgetHostBinding();
    editor.calls.clear();
    editor.settings.missingServices = {"QL_SaveEData"};
    EXPECT_EQ(Save(Tag("pfPL"), 0, buffer, 14), 0);
    // A missing store service refuses translated and forwarded stores alike, before any call.
    EXPECT_EQ(Save(Tag("abcd"), 0, buffer, 14), 0);
    EXPECT_TRUE(editor.calls.empty());
}

}  // namespace
