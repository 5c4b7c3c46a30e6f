// The translating data-record load and store against an editor whose records and answers
// the input decides: any tag (the preference tags, the special load tags, "ot" tags, any
// word), any key, a buffer of exactly the size the caller's contract gives (so any byte
// read or written past it is caught), any size location, store length and version word,
// and "ot" records that are present, missing or failing. The harness checks every editor
// call: inner calls are 12-byte "ot" loads and stores with the module's version word, each
// record loaded and stored at most once, a stored record changed only in words its map
// covers, and forwards that reach the editor unchanged. The editor reads every byte it is
// handed, so under valgrind an undefined byte shows where it reaches the editor or caller.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "editor/serving_platform.h"
#include "host/bytes.h"
#include "host/service_wrappers.h"
#include "host/services.h"
#include "host/translate/array_map.h"
#include "host/translate/field_maps.h"
#include "host/translate/tag_words.h"

namespace {

using namespace regionflags::host;
using namespace regionflags::host::translate;

// Writes the reason to stderr and aborts, so the fuzzer records the input as a crash together with
// the message that names the broken rule.
[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "translation fuzzer: %s\n", what);
    std::abort();
}
void Require(bool holds, const char* what) {
    if (!holds) Fault(what);
}

// Every byte goes into a branch, so memcheck reports any that is undefined.
void ReadEveryByte(const void* bytes, int64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    // Each byte feeds a running sum, and the comparison below makes that sum decide a branch, so
    // memcheck reports an undefined byte anywhere in the range; the output call only gives the
    // branch an effect.
    for (int64_t k = 0; k < count; ++k) sum = sum * 31 + p[k];
    if (sum == 0x9E3779B9u) std::fputc(0, stderr);
}

// Only the high half-word is compared, so an "ot" tag may carry any low half-word; the editor
// services use this test to tell the module's inner record calls from the forwarded outer call.
bool IsOtTag(uint32_t tag) { return (tag >> 16) == 0x6F74; }

using RecordKey = std::tuple<uint32_t, int16_t, int16_t>;
enum class Presence { kPresent, kMissing, kFailing };

// One "ot" record as the fuzzed editor holds it: bytes is what a successful load hands out, and
// delivered keeps what was actually handed out, which the store check compares against. The
// counters enforce at most one load and one store per record in a translation.
struct Record {
    Presence presence;
    uint8_t bytes[12];
    uint8_t delivered[12];
    int loads = 0;
    int stores = 0;
};

// The outer call exactly as the harness made it; size matters only for a load and length only for
// a store, which CheckForward relies on.
struct Request {
    bool save;
    uint32_t tag;
    uint8_t* key;
    uint8_t* buffer;
    int32_t* size;
    int32_t length;
    uint32_t version;
};

// Per-input state. At most one of fieldMap and arrayMatch is set, because the array map is only
// looked up when no field map is found, and the store check takes its branch from that.
struct Run {
    FuzzedDataProvider* input;
    Request request;
    std::map<RecordKey, Record> records;
    int forwards = 0;
    int16_t lastForwardAnswer = 0;
    int64_t bufferBytes = 0;
    const FieldMap* fieldMap = nullptr;
    ArrayMatch arrayMatch{};
};
// The extern "C" services take no context, so they reach the current input's state through this
// pointer, which is set at the start of each input and cleared at its end.
Run* gRun = nullptr;

Record& RecordAt(uint32_t tag, const void* key) {
    const RecordKey where{tag, LoadI16(static_cast<const uint8_t*>(key)), LoadI16(static_cast<const uint8_t*>(key) + 2)};
    auto found = gRun->records.find(where);
    if (found == gRun->records.end()) {
        Record record{};
        FuzzedDataProvider& in = *gRun->input;
        // About one record in three is missing or failing, chosen evenly between the two;
        // otherwise it is present. The cast depends on the enumerators keeping this order.
        record.presence = static_cast<Presence>(in.ConsumeIntegralInRange(0, 2) == 0 ? in.ConsumeIntegralInRange(1, 2) : 0);
        for (uint8_t& byte : record.bytes) byte = in.ConsumeIntegral<uint8_t>();
        // The record is made the first time its key is seen, whether by a load or a store, so a
        // store with no earlier load still finds a presence and bytes.
        found = gRun->records.emplace(where, record).first;
    }
    return found->second;
}

// The words of the "ot" record at (tag, key) that the caller's field map covers.
uint8_t CoveredWords(uint32_t tag, int16_t number, int16_t index) {
    uint8_t words = 0;
    const FieldMap* map = gRun->fieldMap;
    for (uint16_t k = 0; map != nullptr && k < map->rowCount; ++k) {
        const FieldMapRow& row = map->rows[k];
        // A row whose key number is 0 addresses the record whose key number is -2.
        const int16_t rowNumber = row.keyNumber == 0 ? -2 : row.keyNumber;
        if (OtTagWord(row.id) != tag || rowNumber != number || row.keyIndex != index) continue;
        // Sets one bit per 16-bit word the row spans; for example, wordIndex 2 and size 4 give
        // bits 2 and 3, so 0x0C.
        for (int16_t w = row.wordIndex; w < row.wordIndex + row.size / 2; ++w) words |= uint8_t(1u << w);
    }
    return words;
}

// A forward must pass on the caller's own pointers and version word. A load is checked by its size
// pointer and a store by its length; the services pass 0 and null for the one that does not apply.
void CheckForward(uint32_t tag, void* key, const void* buffer, int32_t* size, int32_t length, uint32_t version) {
    const Request& r = gRun->request;
    Require(tag == r.tag && key == r.key && buffer == r.buffer && version == r.version, "a forward changed its arguments");
    Require(r.save ? length == r.length : size == r.size, "a forward changed its size or length");
    ++gRun->forwards;
}

extern "C" {

int16_t QL_CALL LoadEData(uint32_t tag, void* key, void* buffer, int32_t* size, uint32_t version) {
    // The key and size are read before anything else, so an undefined byte handed to the editor is
    // reported at this call.
    if (key != nullptr) ReadEveryByte(key, 8);
    if (size != nullptr) ReadEveryByte(size, 4);
    FuzzedDataProvider& in = *gRun->input;
    // An "ot" tag counts as inner only when it differs from the outer tag; an outer "ot" request
    // is checked as a forward.
    if (IsOtTag(tag) && tag != gRun->request.tag) {
        Require(version == kHostCallVersion && key != nullptr && buffer != nullptr && size != nullptr && *size == 12,
                "an inner load that is not a 12-byte load with the module's version");
        Record& record = RecordAt(tag, key);
        Require(++record.loads == 1, "an \"ot\" record loaded twice in one translation");
        // A missing record answers 0 and leaves the buffer as it was.
        if (record.presence == Presence::kMissing) return 0;
        if (record.presence == Presence::kFailing) {
            // A failing load fills the buffer with one repeated byte but still answers 0, so the
            // translator must not use these bytes after a 0 answer.
            std::memset(buffer, in.ConsumeIntegral<uint8_t>(), 12);
            return 0;
        }
        std::memcpy(buffer, record.bytes, 12);
        std::memcpy(record.delivered, record.bytes, 12);
        return 1;
    }
    CheckForward(tag, key, buffer, size, 0, version);
    // The answer is 0 half the time and otherwise any 16-bit value, which can be 1 or negative.
    const int16_t answer = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int16_t>();
    if (buffer != nullptr && size != nullptr && *size > 0) {
        // The editor writes a fuzzed prefix of up to *size bytes, from none to all. For an outer
        // load, the harness has capped *size to the buffer's allocation.
        const int32_t written = in.ConsumeIntegralInRange<int32_t>(0, *size);
        for (int32_t k = 0; k < written; ++k) static_cast<uint8_t*>(buffer)[k] = in.ConsumeIntegral<uint8_t>();
    }
    // Kept so the outer result can be compared with what the editor answered.
    gRun->lastForwardAnswer = answer;
    return answer;
}

int16_t QL_CALL SaveEData(uint32_t tag, void* key, const void* buffer, int32_t length, uint32_t version) {
    if (key != nullptr) ReadEveryByte(key, 8);
    if (buffer != nullptr && length > 0) ReadEveryByte(buffer, length);
    if (IsOtTag(tag) && tag != gRun->request.tag) {
        Require(version == kHostCallVersion && key != nullptr && buffer != nullptr && length == 12,
                "an inner store that is not a 12-byte store with the module's version");
        Record& record = RecordAt(tag, key);
        Require(++record.stores == 1, "an \"ot\" record stored twice in one translation");
        const auto* stored = static_cast<const uint8_t*>(buffer);
        // The record's number and index come from the first two key words, the same words that
        // RecordAt keys on.
        const int16_t number = LoadI16(static_cast<const uint8_t*>(key)), index = LoadI16(static_cast<const uint8_t*>(key) + 2);
        if (gRun->fieldMap != nullptr) {
            const uint8_t covered = CoveredWords(tag, number, index);
            Require(covered != 0, "a store of a record the map does not address");
            // With no delivered bytes, every uncovered word must be zero, so a record the
            // translator creates has nothing outside the map's words.
            const uint8_t* before = record.presence == Presence::kPresent ? record.delivered : nullptr;
            // Six 16-bit words make up the 12-byte record.
            for (int w = 0; w < 6; ++w) {
                if ((covered >> w & 1) != 0) continue;
                const uint16_t was = before != nullptr ? LoadU16(before + 2 * w) : 0;
                if (record.presence == Presence::kFailing) continue;  // whatever the failed load left
                Require(LoadU16(stored + 2 * w) == was, "a stored record changed in a word no field covers");
            }
        } else {
            const ArrayMatch& m = gRun->arrayMatch;
            Require(m.otTag == tag && number == -2 && index >= m.firstIndex && index < m.firstIndex + m.count,
                    "a store of an element outside the record");
            // Element index i takes caller bytes 12*(i-firstIndex) onward; for example, with
            // firstIndex 1 and index 2, bytes 12 to 23.
            Require(std::memcmp(stored, gRun->request.buffer + 12 * (index - m.firstIndex), 12) == 0,
                    "an element stored with other bytes than the caller's");
        }
        // Inner stores always succeed here, so a 0 from the translation comes from its loads or
        // checks.
        return 1;
    }
    CheckForward(tag, key, buffer, nullptr, length, version);
    gRun->lastForwardAnswer = gRun->input->ConsumeIntegral<int16_t>();
    return gRun->lastForwardAnswer;
}
}

uint32_t ChooseTag(FuzzedDataProvider& in) {
    static const uint32_t kTags[] = {
        TagWord("pfPL"), TagWord("pfDP"), TagWord("pfSI"), TagWord("pfMS"), TagWord("pfPF"), TagWord("pfRP"),
        TagWord("pfPB"), TagWord("pfSS"), TagWord("pfGG"), TagWord("pfGb"), TagWord("pfGs"), TagWord("pfMM"),
        TagWord("pfSC"), TagWord("pfSN"), TagWord("pfSP"), TagWord("pfSl"), TagWord("pfTC"), TagWord("pfTI"),
        TagWord("pfTX"), TagWord("pfTp"), TagWord("pfTs"), kTagSOSD, kTagOtSD, kTagZeroProbe48, kTagZeroProbe108,
        TagWord("ot13"), TagWord("ot88"), TagWord("pfXX")};
    // One tag in sixteen is any 32-bit word; the rest come from the list, which includes the
    // preference tags, the special load tags, two "ot" tags and one more preference-style tag.
    if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<uint32_t>();
    return kTags[in.ConsumeIntegralInRange<size_t>(0, std::size(kTags) - 1)];
}

int32_t ChooseCount(FuzzedDataProvider& in, int32_t natural) {
    // With natural 24: case 0 gives 23, case 1 gives 24 to 32, case 2 gives -4 to 300, and case 3
    // gives a negative value because the top bit is forced. Cases 4 and 5 give 24, so the natural
    // count comes up one time in three.
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: return natural - 1;
        case 1: return natural + in.ConsumeIntegralInRange(0, 8);
        case 2: return in.ConsumeIntegralInRange(-4, 300);
        case 3: return in.ConsumeIntegral<int32_t>() | int32_t(0x80000000);
        default: return natural;
    }
}

// The bytes the caller's contract says a load's buffer holds for this tag.
int32_t ContractBytes(uint32_t tag, int16_t number) {
    if (tag == kTagZeroProbe48) return 48;
    if (tag == kTagZeroProbe108) return 108;
    // A tag that has only an array map, or no map, gives 0, so its buffer is sized by the claimed
    // size alone.
    if (const FieldMap* map = FindFieldMap(tag, number)) return map->size;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Run run{};
    run.input = &in;
    gRun = &run;
    Request& r = run.request;
    r.save = in.ConsumeBool();
    r.tag = ChooseTag(in);
    // Half the time the key number lies in -3 to 130; otherwise it is any 16-bit value.
    const int16_t number = in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(-3, 130) : in.ConsumeIntegral<int16_t>();
    std::vector<uint8_t> key(8);
    StoreU16(key.data(), static_cast<uint16_t>(number));
    StoreU16(key.data() + 2, in.ConsumeIntegral<uint16_t>());
    StoreU32(key.data() + 4, in.ConsumeIntegral<uint32_t>());
    // One key in thirty-two is null.
    r.key = in.ConsumeIntegralInRange(0, 31) == 0 ? nullptr : key.data();
    run.fieldMap = FindFieldMap(r.tag, number);
    run.arrayMatch = run.fieldMap == nullptr ? FindArrayMap(r.tag, number) : ArrayMatch{};
    // With neither map, natural is 12 times a zero count, so 0.
    const int32_t natural = run.fieldMap != nullptr ? run.fieldMap->size : 12 * run.arrayMatch.count;
    // The version is the module's own word half the time; otherwise it is the fixed 0x07000000 or
    // any 32-bit word.
    r.version = in.ConsumeBool() ? kHostCallVersion
                                 : (in.ConsumeBool() ? 0x07000000u : in.ConsumeIntegral<uint32_t>());
    // One call in eight has no buffer.
    const bool withBuffer = in.ConsumeIntegralInRange(0, 7) != 0;

    std::vector<uint8_t> bytes;
    int32_t sizeLocation = 0;
    if (r.save) {
        r.length = ChooseCount(in, natural);
        bytes.resize(withBuffer && r.length > 0 ? size_t(r.length) : 0);
        for (uint8_t& b : bytes) b = in.ConsumeIntegral<uint8_t>();
    } else {
        sizeLocation = ChooseCount(in, natural);
        r.size = in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : &sizeLocation;
        const int32_t claimed = r.size != nullptr ? std::max(sizeLocation, 0) : 0;
        const int32_t contract = r.key != nullptr ? ContractBytes(r.tag, number) : 0;
        // The buffer holds the larger of the claimed size and the contract, up to 65536 bytes. For
        // example, a claim of 300 with contract 48 gives 300 bytes, and a claim of -3 with
        // contract 108 gives 108 bytes while *size stays -3.
        bytes.resize(withBuffer ? size_t(std::min(std::max(claimed, contract), 1 << 16)) : 0);
        // Caps the claim to the allocation, so editor writes driven by *size stay inside it.
        if (withBuffer && r.size != nullptr && sizeLocation > int32_t(bytes.size())) sizeLocation = int32_t(bytes.size());
        // The caller's buffer starts defined, so any undefined byte seen later was put there
        // during the call.
        for (uint8_t& b : bytes) b = 0xEE;
    }
    // Exactly as many bytes as the record holds, in an allocation of its own.
    uint8_t* buffer = withBuffer ? static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size())) : nullptr;
    if (buffer != nullptr && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    r.buffer = buffer;
    run.bufferBytes = static_cast<int64_t>(bytes.size());

    // One input in sixteen leaves the editor lacking a service: bit 1 removes the load service,
    // bit 2 the store service, and 3 removes both.
    const uint8_t missing = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0;
    standin::ServeServices({.LoadEData = (missing & 1) != 0 ? nullptr : LoadEData,
                            .SaveEData = (missing & 2) != 0 ? nullptr : SaveEData});

    const int16_t result = r.save ? QL_SaveEData(r.tag, r.key, r.buffer, r.length, r.version)
                                  : QL_LoadEData(r.tag, r.key, r.buffer, r.size, r.version);

    // Only the service the outer call needs matters; a store is unaffected by a missing load
    // service.
    const bool lacking = (missing & (r.save ? 2 : 1)) != 0;
    const bool special = !r.save && (r.tag == kTagSOSD || r.tag == kTagZeroProbe48 || r.tag == kTagZeroProbe108);
    // A store whose version is below the module's word, compared as signed values, is expected to
    // pass through untranslated rather than be mapped.
    const bool mapped = r.key != nullptr && (run.fieldMap != nullptr || run.arrayMatch.otTag != 0) &&
                        !(r.save && static_cast<int32_t>(r.version) < static_cast<int32_t>(kHostCallVersion));
    if (lacking) {
        Require(result == 0 && run.forwards == 0 && run.records.empty(), "a lacking editor was called");
    } else if (mapped && !special) {
        Require(run.forwards == 0, "a translated record forwarded");
        Require(result == 0 || result == 1, "a translated result other than 0 or 1");
    } else if (!special || r.key == nullptr) {
        Require(run.forwards == 1 && run.records.empty() && result == run.lastForwardAnswer,
                "a plain call not forwarded once, unchanged");
    }
    // Reads the whole buffer and *size after the call, so undefined bytes the module left for the
    // caller are reported.
    if (buffer != nullptr) ReadEveryByte(buffer, run.bufferBytes);
    if (r.size != nullptr) ReadEveryByte(r.size, 4);
    std::free(buffer);
    gRun = nullptr;
    return 0;
}
