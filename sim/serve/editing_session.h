#pragma once
// The score a `quorla-sim serve` page edits: its states, one per command, each a file in the
// server's work folder as `quorla-sim run` wrote it (the marked MusicXML without colours, or
// the JSON score), the current one and the undo history for the server's whole life; the
// plug-in's menu; and the one command running, as a child `quorla-sim run` whose progress
// lines are followed and whose SIGINT is the user's cancel. Nothing of the user's is written
// until the user saves. Thread-safe: the HTTP server calls it from many threads.

#include <sys/types.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/work_folder.h"
#include "sim/input/score_input.h"

namespace sim {

struct SessionOptions {
    std::string program;  // quorla-sim itself, started for each run
    std::string plugin;
    int timeoutSeconds = 0;  // a command still running after this is ended; 0: never
    uint64_t mostInputMegabytes = 256;
};

// The one region the page selected, as the editor's selection holds it.
struct PageRegion {
    int startMeasure = 1, startStaff = 1, endMeasure = 1, endStaff = 1;
    int32_t startPosition = 0, endPosition = 0x7FFFFFFF;
};

class EditingSession {
public:
    // Reads the score (throws InputError, as `run` refuses it) and the plug-in's menu.
    EditingSession(const SessionOptions& options, const std::string& scoreFile);
    ~EditingSession();
    EditingSession(const EditingSession&) = delete;
    EditingSession& operator=(const EditingSession&) = delete;

    // The score as the page draws it: its name, staves, measures, menu, where the history
    // stands, the last command's report or message. `version` grows with every change.
    nlohmann::json State();
    // Each <note>'s place and flags, in document order (the notation's qs-note-K ids).
    nlohmann::json Notes();
    // The current state's document as Verovio draws it (every note coloured by its flags) or
    // plays it (the silent notes at nothing); empty for a score without MusicXML.
    std::string NotationDocument(int firstMeasure = 1, int lastMeasure = INT_MAX);
    std::string PlaybackDocument();
    // The current state's file and the name to save it as.
    std::string CurrentFile(std::string& name);
    // Every call the plug-in made of the editor in the command that made the current state,
    // as `run --trace` writes them; empty at the start, or for a DLL (its calls stay in the
    // 32-bit build).
    std::string Trace();
    // The score as it stands, made by the outputs' table's row for `option` as `ending`
    // (--out as .json, --notation as .pdf, ...) with every measure; the name to save it as.
    // Empty, with `error` said, where the score cannot give it (a JSON score's notation).
    std::string Download(const std::string& option, const std::string& ending, std::string& name, std::string& error);
    // Each output the score as it stands can be downloaded as: {option, ending, what}.
    nlohmann::json Downloads();
    // Another plug-in file, in place of this one for the commands to come; the message where
    // its menu cannot be read, and this one kept.
    std::string LoadPlugin(const std::string& bytes, const std::string& name);

    // Starts a command on `region`; an error message where it cannot start (one running, an
    // item greyed, a region outside the score), else empty.
    std::string Start(int item, const PageRegion& region, const std::vector<int>& hiddenLayers);
    void Cancel();
    bool Undo();
    bool Redo();
    // A score the user opened in the page, in place of this one (a new history); the
    // command line's message where it is refused, and this score kept.
    std::string Open(const std::string& bytes, const std::string& name);

    // Waits until the version passes `seen` or `wait` ends; the newest event's JSON.
    nlohmann::json AwaitEvent(uint64_t seen, std::chrono::milliseconds wait);

    // Every child ended (SIGKILL to its process group) and waited for.
    void EndAll();
    // The server is ending: every AwaitEvent returns now.
    void Stop();

private:
    struct Loaded;
    void LoadCurrent();   // under lock_
    void Changed();       // under lock_: version and waiters
    void Follow(pid_t child, int progress, int output, std::string next, std::string trace, int item);
    std::string ReadMenu(const std::string& plugin, nlohmann::json& menu);  // the message where it cannot
    std::string RegionText(const PageRegion& region) const;
    std::string Summary() const;  // under lock_

    SessionOptions options_;
    WorkFolder folder_;
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t version_ = 1;
    std::string scoreName_;  // as the user named it
    size_t opened_ = 0;      // which score opened this is: a page draws anew when it changes
    bool musicxml_ = false;
    std::vector<std::string> states_;  // files; [0] the score as read
    std::vector<std::string> traces_;  // as states_: the trace of the command that made each, or ""
    std::string pluginName_;
    size_t current_ = 0;
    size_t fileCount_ = 0;
    nlohmann::json menu_;
    std::optional<LoadedScore> original_;
    std::optional<standin::Score> now_;  // the current state's flags; none at step 0
    // The command under way.
    pid_t child_ = 0;
    std::thread follower_;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point cancelledAt_{};
    bool stopping_ = false;
    nlohmann::json progress_;  // {done, total, staff, measure}
    nlohmann::json last_;      // the last command's report, or {"error": message}
};

}  // namespace sim
