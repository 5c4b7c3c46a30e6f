// A load and a store of every preference record the translation serves, per call, with
// the number of editor calls each makes. The editor answers every "ot" load with the same
// record and keeps nothing, so what is measured is the module's own work.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/service_wrappers.h"
#include "host/translate/tag_words.h"
#include "editor/serving_platform.h"

namespace {

using namespace regionflags::host;
using regionflags::host::translate::TagWord;

// Counts editor calls of both services and is zeroed before each timing loop, so the counter
// divides by iterations alone.
uint64_t gCalls = 0;
// The one record every load answers with; its 12 bytes are what LoadEData copies.
constexpr uint8_t kRecord[12] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};

extern "C" int16_t QL_CALL LoadEData(uint32_t, void*, void* buffer, int32_t* size, uint32_t) {
    ++gCalls;
    // A null buffer asks only for the size, which is still reported as 12.
    if (buffer != nullptr) std::memcpy(buffer, kRecord, 12);
    *size = 12;
    return 1;
}
extern "C" int16_t QL_CALL SaveEData(uint32_t, void*, const void*, int32_t, uint32_t) { return ++gCalls, 1; }

// One served record: its tag, a label for the report, the number placed in the key, and the buffer
// size passed in.
struct Served {
    uint32_t tag;
    const char* name;
    int16_t number;
    int32_t size;
};

// The tag "pfPF" appears twice, with numbers 0 and 1; the labels tell the two runs apart.
const Served kServed[] = {
    {TagWord("pfPL"), "pfPL", 0, 14},  {TagWord("pfDP"), "pfDP", 0, 76},  {TagWord("pfSI"), "pfSI", 0, 54},
    {TagWord("pfMS"), "pfMS", 0, 104}, {TagWord("pfPF"), "pfPF/0", 0, 48}, {TagWord("pfRP"), "pfRP", 0, 40},
    {TagWord("pfPB"), "pfPB", 0, 44},  {TagWord("pfSS"), "pfSS", 0, 96},  {TagWord("pfGG"), "pfGG", 0, 132},
    {TagWord("pfGb"), "pfGb", 1, 12},  {TagWord("pfGs"), "pfGs", 1, 12},  {TagWord("pfMM"), "pfMM", 0, 24},
    {TagWord("pfPF"), "pfPF/1", 1, 48}, {TagWord("pfSC"), "pfSC", 0, 24}, {TagWord("pfSN"), "pfSN", 5, 12},
    {TagWord("pfSP"), "pfSP", 0, 36},  {TagWord("pfSl"), "pfSl", 3, 12},  {TagWord("pfTC"), "pfTC", 0, 60},
    {TagWord("pfTI"), "pfTI", 0, 48},  {TagWord("pfTX"), "pfTX", 0, 96},  {TagWord("pfTp"), "pfTp", 0, 48},
    {TagWord("pfTs"), "pfTs", 2, 12},
};

void Translate(benchmark::State& state, bool store) {
    const Served& served = kServed[state.range(0)];
    standin::ServeServices({.LoadEData = LoadEData, .SaveEData = SaveEData});
    // The number goes in the first two key bytes, low byte first, and the rest stay zero; e.g.
    // number 5 gives {5, 0, 0, ...}.
    uint8_t key[8] = {static_cast<uint8_t>(served.number), static_cast<uint8_t>(served.number >> 8)};
    std::vector<uint8_t> buffer(size_t(served.size), 0x11);  // differs from the editor's record: stores happen
    gCalls = 0;
    for (auto _ : state) {
        // Reset every iteration, since a load may write the size back through the pointer.
        int32_t size = served.size;
        benchmark::DoNotOptimize(store ? QL_SaveEData(served.tag, key, buffer.data(), served.size, kHostCallVersion)
                                       : QL_LoadEData(served.tag, key, buffer.data(), &size, kHostCallVersion));
        benchmark::ClobberMemory();
    }
    state.SetLabel(served.name);
    // Average editor calls per iteration of the module's load or store.
    state.counters["editor_calls"] = double(gCalls) / double(state.iterations());
}

void Load(benchmark::State& state) { Translate(state, false); }
void Store(benchmark::State& state) { Translate(state, true); }

// One benchmark per row of kServed, the argument being the row's index.
BENCHMARK(Load)->DenseRange(0, int(std::size(kServed)) - 1);
BENCHMARK(Store)->DenseRange(0, int(std::size(kServed)) - 1);

}  // namespace
