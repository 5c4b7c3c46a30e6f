// MusicXML read in: time against the voices of one measure and against the notes of a
// part, both of which must grow linearly (a measure of many voices once grew as their square).

#include <benchmark/benchmark.h>

#include <string>

#include "sim/input/musicxml_import.h"

namespace {

std::string OnePart(const std::string& measures) {
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part></part-list>"
           "<part id=\"P1\">" + measures + "</part></score-partwise>";
}

std::string Quarter(long voice) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>" + std::to_string(voice) +
           "</voice></note>";
}

// One measure in which each of N voices sounds one quarter at its start.
void ImportVoices(benchmark::State& state) {
    std::string notes;
    for (long v = 1; v <= state.range(0); ++v) notes += Quarter(v) + "<backup><duration>1</duration></backup>";
    const std::string text = OnePart("<measure number=\"1\"><attributes><divisions>1</divisions></attributes>" + notes + "</measure>");
    for (auto _ : state) benchmark::DoNotOptimize(sim::ImportMusicXmlText(text, "voices.xml").entries);
    state.SetComplexityN(state.range(0));
}

// N measures of four quarters in one voice.
void ImportNotes(benchmark::State& state) {
    std::string measures;
    for (long m = 1; m <= state.range(0) / 4; ++m)
        measures += "<measure number=\"" + std::to_string(m) + "\">" + Quarter(1) + Quarter(1) + Quarter(1) + Quarter(1) + "</measure>";
    const std::string text = OnePart(measures);
    for (auto _ : state) benchmark::DoNotOptimize(sim::ImportMusicXmlText(text, "notes.xml").entries);
    state.SetComplexityN(state.range(0));
}

BENCHMARK(ImportVoices)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportNotes)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
