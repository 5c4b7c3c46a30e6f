// The stand-in editor's own cost: the same walk over the same cells, once served by the
// stand-in editor (frames lent as copies from its arena, checked and taken back on store
// and release, no call log, as quorla-sim runs it) and once by the in-place editor whose
// services only count (WalkCells). The difference per cell is what the stand-in adds.

#include <benchmark/benchmark.h>

#include "editor/serving_platform.h"
#include "editor/standin_editor.h"
#include "extension/entry_points.h"

namespace {

constexpr int kStaves = 20;
constexpr int kEntriesPerFrame = 8;

// The in-place editor's score, cell for cell: 8 entries a frame, 512 apart, 1 to 5 notes.
standin::Score InPlaceShapedScore(int measures) {
    standin::Score score = standin::MakeScore(kStaves, measures);
    uint32_t k = 0;
    for (int m = 1; m <= measures; ++m)
        for (int s = 1; s <= kStaves; ++s)
            for (int layer = 0; layer < standin::kLayers; ++layer) {
                std::vector<standin::EntryBytes> entries;
                for (int e = 0; e < kEntriesPerFrame; ++e, ++k)
                    entries.push_back(standin::MakeEntry(e * 512, 0, std::vector<uint32_t>(1 + k % 5, 0), k));
                standin::SetEntries(score.At(s, m, layer), std::move(entries));
            }
    return score;
}

void StandinWalkCells(benchmark::State& state) {
    const auto cells = state.range(0);
    const int staves = cells < kStaves ? int(cells) : kStaves;
    const int measures = int(cells / staves);
    standin::Editor editor(InPlaceShapedScore(measures));
    editor.settings.logCalls = false;
    standin::ServeCurrentEditor();
    standin::Selection selection;
    selection.endStaff = static_cast<int16_t>(staves);
    selection.endMeasure = static_cast<int16_t>(measures);
    for (auto _ : state) benchmark::DoNotOptimize(standin::RunCommand(&QuorlaExtensionInvoke, editor, 2, selection));
    state.counters["ns_per_cell"] =
        benchmark::Counter(double(cells), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (!editor.faults.empty()) state.SkipWithError(editor.faults.front().c_str());
}

BENCHMARK(StandinWalkCells)->Arg(100)->Arg(1000)->Arg(10000)->ArgName("cells")->Unit(benchmark::kMicrosecond);

}  // namespace
