#pragma once
// A run handed to the 32-bit build, which hosts Windows plug-ins, and what it hands back,
// as binary files in a folder of the run's own:
//
//   the hand-over: what the walk needs (the plug-in, the command, the region, the hidden
//     layers, when to cancel) and the score as the editor's own records, each frame's header
//     and entries byte for byte as the editor keeps them; the 32-bit build maps the file and
//     copies each frame once, into the score its editor lends frames from;
//   the hand-back: every frame the plug-in stored, in the order it stored them, as the
//     score then held it, and at the end the result, the command's menu text and the
//     editor's counts. The 64-bit build replays the stores onto its own copy of the score,
//     so that its report, pictures and files are made by one program whichever file ran.
//
// Every other option (the files to write, --json, the pictures) stays with the 64-bit build.
// Each file begins with its kind, the version word and its size: a file of another version
// of quorla-sim, or cut short, is refused with a message, never read.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "editor/score.h"
#include "editor/standin_editor.h"

namespace sim {

inline constexpr uint32_t kHandOverVersion = 1;  // raise it with any change to either file's layout

struct HostedRun {
    std::string plugin;
    std::string command;  // as the user gave it: a menu text or an index
    standin::Selection region;
    std::array<bool, standin::kLayers> hiddenLayers{};
    int32_t cancelAfter = -1;  // as RunOptions::cancelAfter
};

void WriteHandOver(const std::string& path, const HostedRun& run, const standin::Score& score);
// Throws InputError naming `path` for a file of another version, of another size, or cut short.
HostedRun ReadHandOver(const std::string& path, standin::Score& score);

// What the 32-bit build writes as the plug-in runs: each stored frame at once, then the end.
class HandBackWriter {
public:
    explicit HandBackWriter(const std::string& path);  // throws InputError
    ~HandBackWriter();
    HandBackWriter(const HandBackWriter&) = delete;
    HandBackWriter& operator=(const HandBackWriter&) = delete;

    void Stored(const standin::Cell& cell, const standin::Frame& frame);
    void Finish(int16_t result, int index, const std::string& menuText, const standin::EditorCounts& counts);  // throws InputError

private:
    void Put(const std::string& bytes);
    std::string path_;
    FILE* file_;
    std::string record_;  // kept, so that a store costs no allocation
    uint64_t bytes_ = 0;
    bool failed_ = false;
};

struct HandedBack {
    int16_t result = 0;
    int index = 0;
    std::string menuText;
    standin::EditorCounts counts;
};

// Calls `stored` for each frame in the order the plug-in stored them; throws InputError as
// ReadHandOver does.
HandedBack ReadHandBack(const std::string& path, const std::function<void(const standin::Cell& cell, const standin::Frame& frame)>& stored);

}  // namespace sim
