#pragma once
// Each output's producer, one file each, named in its row of kOutputs (outputs.cpp); an
// output Verovio makes has a second function there, which adds its document to the one job
// the engraver is started for.

#include <string>
#include <vector>

#include "sim/common/user_files.h"

namespace sim {

struct OutputSubject;
struct EngravingJob;

void ProduceEditedScore(const OutputSubject& subject, const std::string& path, OutputSink& sink);      // edited_score.cpp
void ProduceFlagsPicture(const OutputSubject& subject, const std::string& path, OutputSink& sink);     // flags_picture.cpp
void ProduceNotation(const OutputSubject& subject, const std::string& path, OutputSink& sink);         // notation.cpp
void ProduceColouredMusicXml(const OutputSubject& subject, const std::string& path, OutputSink& sink); // coloured_musicxml.cpp
void ProducePlaybackMidi(const OutputSubject& subject, const std::string& path, OutputSink& sink);     // playback_midi.cpp
void ProduceCallTrace(const OutputSubject& subject, const std::string& path, OutputSink& sink);        // call_trace.cpp

void PrepareNotation(const OutputSubject& subject, EngravingJob& job);  // notation.cpp
std::vector<std::string> NotationPages(const OutputSubject& subject, const std::string& path);  // notation.cpp
void PreparePlayback(const OutputSubject& subject, EngravingJob& job);  // playback_midi.cpp

}  // namespace sim
