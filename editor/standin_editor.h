#pragma once
// The stand-in editor: owns a score and serves it to the plug-in through the same
// services the real editor exports, recording every call. Frames are lent as fresh
// copies: a change the plug-in does not store is lost, as in the real editor.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "editor/low_arena.h"
#include "editor/record_layout.h"
#include "editor/score.h"
#include "extension/entry_points.h"
#include "host/services.h"

namespace standin {

using Cell = std::tuple<int, int, int>;  // staff, measure, layer

// Data records are kept by tag, key number and key index; the key's extra is not part of it.
using DataRecordKey = std::tuple<uint32_t, int16_t, int16_t>;
using DataKeyBytes = std::array<uint8_t, 8>;
DataKeyBytes DataKey(int16_t number, int16_t index, uint32_t extra = 0);
std::string TagText(uint32_t tag);

struct EditorSettings {
    std::array<bool, kLayers> hiddenLayers{};
    int cancelAtProgressCall = 0;               // 1 for the first call; 0 never cancels
    std::set<std::string> missingServices;      // not exported by this editor
    std::set<Cell> refusedFrames;               // QL_LoadTGF answers no frame
    std::set<Cell> refusedStores;               // QL_SaveTGF answers 0 and keeps nothing
    int16_t shownAnswer = 1;                    // QL_GetShowLayer's answer for a shown layer: any but 0
    int16_t progressAnswer = 1;                 // QL_MassEditProgress's answer to go on: any but 0
    int16_t endAnswer = 1;                      // QL_EndMassEdit's answer, which no plug-in reads
    int16_t storeAnswer = 1;                    // QL_SaveTGF's answer to a store it kept: not read
    int16_t releaseAnswer = 1;                  // QL_FreeTGF's answer: not read
    int16_t deliveredAnswer = 1;                // QL_LoadEData's answer for a record delivered: any but 0
    int16_t dataStoredAnswer = 1;               // QL_SaveEData's answer for a record stored: any but 0
    // Answers a data-record load in place of the store when it returns an answer; it may
    // write into the buffer it is handed, as an editor that refuses a record still may.
    std::function<std::optional<int16_t>(uint32_t tag, uint8_t* buffer, int32_t* size)> loadAnswer;
    std::set<DataRecordKey> failingStores;      // QL_SaveEData answers 0 and keeps nothing
    std::function<bool()> cancelRequested;      // asked at every progress call: the user's Ctrl-C
    bool logCalls = true;                       // keep every call in Editor::calls
    // Records in pages of their own, as a validator lends them: the region alone at the end
    // of a read-only page between inaccessible ones; each frame's header in a read-only page
    // and its entries between inaccessible pages (at the end of theirs in odd loads, at the
    // start in even ones, so that a read past either end faults). A released frame, and the
    // region once the command returned, become inaccessible, so that a late touch faults at
    // once (NameAddress names it); a frame released twice or stored after its release is
    // named with its cell.
    bool guardPages = false;
    uint32_t firstHandle = 0x5EED0001;  // the mass-edit handle of the first edit; each next one adds 1
};

struct ServiceCall {
    std::string service;
    std::string text;  // the call with its arguments, as tests compare it
    // What the call was about, where it names it: the cell of a progress call or a frame
    // load, the layer asked about, the frame (its load's serial; 0 for none) lent, stored or released.
    int staff = 0;
    int measure = 0;
    int layer = -1;
    int frame = 0;
    std::string broke;  // the rules this call broke, as Editor::faults names them
};

struct EditorCounts {
    int progressCalls = 0;
    int framesLoaded = 0;
    int framesRefused = 0;  // loads answered with no frame
    int framesStored = 0;
    int framesReleased = 0;
    int massEditsOpened = 0;
    int massEditsClosed = 0;
    int lastEndAbandoned = -1;
    int cancelledAtStaff = 0;  // the cell whose progress call answered 0
    int cancelledAtMeasure = 0;
};

// The region record as the editor hands it to a command.
struct Selection {
    uint16_t startRef = 0;
    int16_t startStaff = 1;
    int16_t startMeasure = 1;
    int32_t startPosition = 0;
    int16_t endStaff = 1;
    int16_t endMeasure = 1;
    int32_t endPosition = 0x7FFFFFFF;
    bool operator==(const Selection&) const = default;
};
std::array<uint8_t, kRegionBytes> RegionBytes(const Selection& selection);
Selection WholeScore(const Score& score);

class Editor {
public:
    explicit Editor(Score score);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    Score score;
    EditorSettings settings;
    std::vector<ServiceCall> calls;
    // Misuse by the plug-in, each named: frames released twice, stored after their release,
    // written outside their entries or changed in their headers, of hidden layers; calls
    // after the user cancelled, from another thread, with another version word, handle,
    // region or startRef than the editor handed out, progress for a cell outside the region;
    // the edit closed with a frame still lent, or with the wrong word for how it ended.
    std::vector<std::string> faults;
    // What the editor itself lacked (memory for a frame): a walk it answered without a frame
    // for want of it is not the plug-in's walk. Empty while it lacked nothing.
    std::string lacked;
    EditorCounts counts;
    std::map<DataRecordKey, std::vector<uint8_t>> dataRecords;
    std::function<void(int staff, int measure)> onProgress;
    // Told of every frame the plug-in stores, with the frame as the score held it before
    // and as the plug-in handed it over (a store refused included).
    std::function<void(const Cell& cell, const Frame& before, const Frame& after)> onStore;
    // Told of every frame the plug-in stores, before the editor takes its entries: the frame
    // as the score still holds it. Costs no copy, and serves borrowedFrames too.
    std::function<void(const Cell& cell, const FrameRecords& now)> beforeStore;
    // The score's frames kept outside `score`, one for each cell in Score::frames' order;
    // where there are any, the editor lends and stores these in place of score.frames, and
    // `score` gives only the staves and measures (onStore is not told of their stores). The
    // 32-bit build serves the bridge's mapped request file so, without a copy.
    std::vector<FrameRecords> borrowedFrames;
    const void* selectedRegion = nullptr;  // shown as "region" in the call log

    bool Exports(const std::string& service) const { return settings.missingServices.count(service) == 0; }
    std::vector<std::string> CallTexts() const;
    int OpenLoans() const { return static_cast<int>(loans_.size()); }
    std::vector<std::string> OpenLoanCells() const;  // the frames lent now, by their cells
    // With guardPages: whether `address` lies in a frame already released.
    bool ReleasedFrameAt(const void* address, Cell& cell) const;
    // With guardPages: what lies at `address` among the records this editor lent, as a
    // failure names it ("the entries of the frame of measure 1, staff 2, layer 0: read past
    // their end"); false when it is none of them. Formats into `text` without allocating,
    // so that a fault handler may call it.
    bool NameAddress(const void* address, char* text, size_t bytes) const;
    // The last service call, as the call log writes it; only its name when calls are not logged.
    const char* LastCall() const {
        return settings.logCalls && !calls.empty() ? calls.back().text.c_str() : lastService_;
    }

    // The region record lent to a command (RunCommand's part): in a page of its own with
    // guardPages. Returned, the record becomes inaccessible and the editor checks that the
    // plug-in left it as it was.
    const void* LendRegion(const Selection& selection);
    void RegionReturned();

    // The services, one per row of the service table that the module calls, with its types.
    using MassEditHandle = regionflags::host::MassEditHandle;
#define STANDIN_EDITOR_SERVICE(Name, Result, Parameters, Arguments, Contract) Result Name Parameters;
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, STANDIN_EDITOR_SERVICE)
#undef STANDIN_EDITOR_SERVICE

private:
    struct Loan {
        Cell cell;
        int serial;
        uint8_t* block;    // all of the loan's memory
        size_t bytes;
        uint8_t* entries;  // where the frame's entries field points
        size_t entryCount;
        size_t guardBefore;  // guard bytes just before and after the entries
        size_t guardAfter;
        std::array<uint8_t, kFrameHeaderBytes> header;  // as lent: the plug-in only reads it
    };
    void Record(const std::string& service, const std::string& arguments, ServiceCall call = {});
    void Enter(const char* service, uint32_t version);  // the checks every call passes
    void Fault(const std::string& fault);  // in `faults`, and marked on the call that made it
    void Named(const std::string& fault);  // a fault named once however often it recurs
    std::string Describe(const void* pointer) const;
    bool GuardsIntact(const Loan& loan) const;
    void CheckHeader(const Loan& loan, const void* frame);
    void CheckHandle(const char* service, uint32_t handle);
    FrameRecords RecordsAt(const Cell& cell);  // of a cell the score contains

    // The frames lent now: a walk holds one at a time, so a short list beats any map.
    using LentFrame = std::pair<const void*, Loan>;
    std::vector<LentFrame>::iterator FindLoan(const void* frame);
    std::vector<LentFrame>::const_iterator FindLoan(const void* frame) const;

    struct ProtectedFrame {
        const uint8_t* block;
        size_t bytes;
        Cell cell;
    };

    LowArena arena_;
    std::vector<LentFrame> loans_;
    void WentOnAfterCancel(const char* service);

    struct Released {
        Cell cell;
        int serial;
    };
    std::map<const void*, Released> released_;  // frames released, until their address is lent again
    bool cancelled_ = false;                // a progress call answered 0
    std::set<std::string> wentOn_;          // services called after that, each named once
    std::set<std::string> named_;           // faults named once
    bool inService_ = false;                // a service call is being served: its faults are its own
    std::vector<ProtectedFrame> protected_;
    int nextSerial_ = 1;
    uint32_t nextHandle_ = 0;
    bool handleGiven_ = false;
    uint32_t openHandle_ = 0;  // the handle of the edit open now
    bool editOpen_ = false;

    // The region lent to the command running now, and the thread that called it.
    Selection selection_{};
    bool regionLent_ = false;
    std::array<uint8_t, kRegionBytes> regionCopy_{};
    uint8_t* regionPages_ = nullptr;  // with guardPages: guard, the record's page, guard
    const uint8_t* region_ = nullptr;
    bool regionReturned_ = false;
    std::thread::id caller_{};
    const char* lastService_ = "";
};

// "measure 3, staff 1, layer 0": a cell as failures name it.
std::string CellText(const Cell& cell);

// The editor whose services the exported functions serve; one at a time per process.
Editor* CurrentEditor();
void SetCurrentEditor(Editor* editor);

// Whether the editor's executable answers a look-up of `service` now, as every loader's
// look-up asks it (dlsym, the PE loader's GetProcAddress, the serving platform): at load,
// at attach and in a command alike, unless the executable lacks it from the start
// (LackFromStart) or the editor current now lacks it.
bool ExportsNow(const char* service);
// From now on the executable lacks `services`, as an editor built without them: a plug-in
// that looks them up at load finds them missing as surely as one that looks in a command.
void LackFromStart(std::set<std::string> services);

// Runs one command as the editor does: the selection's region record lent for the call,
// `editor` current while the plug-in runs (the editor current before is current again
// after), and the plug-in's answer returned.
int16_t RunCommand(QuorlaExtensionInvokeFunction* invoke, Editor& editor, int16_t index, const Selection& selection,
                   uint32_t unused1 = 0, uint32_t unused2 = 0);
// The same with no region at all, which no editor hands over: what a plug-in does with that.
int16_t RunCommandWithNoRegion(QuorlaExtensionInvokeFunction* invoke, Editor& editor, int16_t index);

}  // namespace standin
