#pragma once
// Each output's producer, one file each, named in its row of kOutputs (outputs.cpp).

#include <string>

#include "sim/common/user_files.h"

namespace sim {

struct OutputSubject;

void ProduceEditedScore(const OutputSubject& subject, const std::string& path, OutputSink& sink);      // edited_score.cpp
void ProduceFlagsPicture(const OutputSubject& subject, const std::string& path, OutputSink& sink);     // flags_picture.cpp
void ProduceNotation(const OutputSubject& subject, const std::string& path, OutputSink& sink);         // notation.cpp
void ProduceColouredMusicXml(const OutputSubject& subject, const std::string& path, OutputSink& sink); // coloured_musicxml.cpp
void ProducePlaybackMidi(const OutputSubject& subject, const std::string& path, OutputSink& sink);     // playback_midi.cpp

}  // namespace sim
