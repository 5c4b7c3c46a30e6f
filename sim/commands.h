#pragma once
// What each of quorla-sim's commands does; each returns the exit status.
//   0: the command ran to its end; 1: the user cancelled it; 2: bad input; 3: the plug-in crashed.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ScoreSource {
    std::string scoreFile;  // JSON or MusicXML, plain or compressed, known by its content; "-" standard input
    uint64_t mostInputMegabytes = 256;  // a larger plain file is refused before it is read
    std::string generate;   // MEASURESxSTAVES
};

struct RunOptions {
    std::string plugin;
    std::string command;
    ScoreSource source;
    std::string region;
    std::vector<int> hiddenLayers;
    int cancelAfter = -1;  // cells visited before the editor cancels; -1: never
    std::string out;
    std::string svg;  // a picture of what the command changed
    // From a MusicXML score only: the notation engraved in the colours of its flags, the
    // document with the changed notes coloured (.mxl by its name), the playback as MIDI.
    std::string notation;
    std::string musicxmlOut;
    std::string midi;
    bool json = false;
};

int Demo(const std::string& plugin);
int ListMenu(const std::string& plugin);
int RunOnScore(const RunOptions& options);
// The 32-bit build's part of a run with a Windows plug-in: the command run on the score
// handed over, what the plug-in stored handed back (see hand_over.h). With `awaitOn` (not
// -1) the files' paths come on that descriptor (AwaitHandOver), and none is an ending too.
int RunHandedOver(std::string handOver, std::string handBack, int awaitOn);
int ShowScore(const ScoreSource& source, const std::string& svg, const std::string& notation, bool json);

}  // namespace sim
