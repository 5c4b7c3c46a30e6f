#pragma once
// The bridge's two files, in a folder of the run's own, between this build and the 32-bit
// build that hosts Windows plug-ins:
//
//   the request file: the run's request (RunRequest, every field as CarryFields lists it)
//     and the score as the editor's own records, each frame's header
//     and entries byte for byte as the editor keeps them. The 32-bit build maps the file for
//     reading and writing and its editor serves and stores the frames where they lie: no
//     parse, no copy, and the stored frames are in the file when the run ends;
//   the result file: which frame the plug-in stored, store by store, a frame's entries only
//     where it was stored again (what the earlier store left, which the later one
//     overwrote), and at the end the result, the command's menu text and the editor's
//     counts. The 64-bit build replays the stores onto its own copy of the score, so that
//     its report, pictures and files are made by one program whichever file ran.
//
// Every other option (the outputs, --json) stays with the 64-bit build.
// Each file begins with its kind, the version word and its size: a file of another version
// of quorla-sim, or cut short, is refused with a message, never read.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "editor/score.h"
#include "editor/standin_editor.h"
#include "sim/run/request.h"

namespace sim {

inline constexpr uint32_t kBridgeVersion = 3;  // raise it with any change to either file's layout

void WriteBridgeRequest(const std::string& path, const RunRequest& request, const standin::Score& score);

// The request file as the 32-bit build uses it: mapped for reading and writing, each frame's
// records where the file holds them (Editor::borrowedFrames), kept until it goes out of scope.
class MappedBridgeRequest {
public:
    explicit MappedBridgeRequest(const std::string& path);  // throws InputError: another version or size, cut short
    ~MappedBridgeRequest();
    MappedBridgeRequest(const MappedBridgeRequest&) = delete;
    MappedBridgeRequest& operator=(const MappedBridgeRequest&) = delete;

    RunRequest request;
    int staves = 0;
    int measures = 0;
    std::vector<standin::FrameRecords> frames;  // in Score::frames' order

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// What the 32-bit build writes as the plug-in runs: each store as it comes, then the end.
class BridgeResultWriter {
public:
    BridgeResultWriter(const std::string& path, size_t frames);  // throws InputError
    ~BridgeResultWriter();
    BridgeResultWriter(const BridgeResultWriter&) = delete;
    BridgeResultWriter& operator=(const BridgeResultWriter&) = delete;

    // Before the editor takes a store's entries: `now` is the frame at `cell`, `frame` in
    // Score::frames' order, as the score still holds it.
    void Storing(const standin::Cell& cell, size_t frame, const standin::FrameRecords& now);
    void Finish(int16_t result, int index, const std::string& menuText, const standin::EditorCounts& counts);  // throws InputError

private:
    void Put(const void* bytes, size_t size);
    std::string path_;
    FILE* file_;
    std::vector<int32_t> lastStore_;  // for each frame, its latest store's number; -1 for none
    int32_t stores_ = 0;
    uint64_t bytes_ = 0;
    bool failed_ = false;
};

struct BridgeResult {
    int16_t result = 0;
    int index = 0;
    std::string menuText;
    standin::EditorCounts counts;
};

// The stores of a run the 32-bit build made of the request file `request`, whose score `score` still is as it
// was handed over (in its frames' sizes at least; its entries may change as `stored` is
// called): `stored` is told of each frame in the order the plug-in stored them, as that store
// left it. Throws InputError naming the file for another version, a file cut short or damaged.
BridgeResult ReadBridgeResult(const std::string& result, const std::string& request, const standin::Score& score,
                        const std::function<void(const standin::Cell& cell, const standin::Frame& frame)>& stored);

}  // namespace sim
