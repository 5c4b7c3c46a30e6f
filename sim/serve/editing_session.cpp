/*
 * Serves one score for interactive editing. It keeps the original as loaded, a list of state files
 * with a current index for undo and redo, and a trace path for each state. Index 0 is the server's
 * copy of the opened score and each later index is one command's output. A command runs as a child
 * `run` process in its own process group: Start spawns it, and a follower thread reads its
 * progress lines and JSON report, then appends the new state on success. lock_ guards all shared
 * state, and Changed bumps version_ to wake AwaitEvent. Calls that change the plug-in, score or
 * step are refused while child_ is set.
 */
#include "sim/serve/editing_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/common/child_process.h"
#include "sim/common/input_error.h"
#include "sim/common/progress_bar.h"
#include "sim/common/signal_scope.h"
#include "sim/output/flag_colours.h"
#include "sim/output/outputs.h"
#include "sim/output/score_notation.h"
#include "sim/run/bridge.h"

// The server's own environment, copied into each command's environment.
extern char** environ;

namespace sim {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because the failed stream yields no
// characters.
std::string Slurped(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How long a cancelled command has to reach its next progress call before it is ended.
constexpr std::chrono::seconds kCancelGrace{3};

bool IsMusicXml(const LoadedScore& loaded) { return loaded.document.musicxml; }

// The text of a run's standard error but its progress lines: the message it ended with.
std::string MessageOf(const std::string& said) {
    // Progress lines and empty lines are dropped and the rest are joined with newlines. A leading
    // "quorla-sim: " is then cut: "progress 1 4 1 1\nquorla-sim: no item\n" gives "no item".
    std::string message;
    size_t from = 0;
    while (from < said.size()) {
        size_t end = said.find('\n', from);
        if (end == std::string::npos) end = said.size();
        const std::string line = said.substr(from, end - from);
        if (line.rfind("progress ", 0) != 0 && !line.empty()) message += (message.empty() ? "" : "\n") + line;
        from = end + 1;
    }
    const std::string prefix = "quorla-sim: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    return message;
}

}  // namespace

EditingSession::EditingSession(const SessionOptions& options, const std::string& scoreFile)
    : options_(options), folder_(TemporaryFolder(), "the served score's states") {
    // The plug-in's menu is read first, so an unusable plug-in refuses the session before any
    // score is touched.
    if (const std::string refused = ReadMenu(options_.plugin, menu_); !refused.empty()) throw InputError(refused);
    pluginName_ = fs::path(options_.plugin).filename().string();
    // Read first where the user named it, so that a file missing, unreadable or too large is
    // refused as `run` refuses it, before its bytes are taken.
    ScoreSource source;
    source.scoreFile = scoreFile;
    source.mostInputMegabytes = options_.mostInputMegabytes;
    // Its result is discarded: the load only refuses the file as `run` would. Open then copies the
    // bytes and loads from that copy.
    LoadScore(source);
    const std::string refused = Open(Slurped(scoreFile), fs::path(scoreFile).filename().string());
    if (!refused.empty()) throw InputError(refused);
}

// Kills any running command and joins the follower, so that thread never outlives the session.
EditingSession::~EditingSession() { EndAll(); }

// The menu through `quorla-sim list --json`, in a process of its own: a plug-in that crashes
// as it loads ends that process, not the server.
std::string EditingSession::ReadMenu(const std::string& plugin, nlohmann::json& menu) {
    // Standard output is captured into `listed` and standard error goes to a file in the folder,
    // which is read and then removed. A failed start, a signal or a non-zero exit all refuse with
    // the child's own message. `menu` is written only once the output parses and has "items".
    std::string listed;
    ChildOptions child;
    child.output = &listed;
    child.errorFile = folder_.path + "/list.err";
    const ChildOutcome outcome = RunChild({options_.program, "list", "--json", "--plugin", plugin}, child);
    const std::string said = MessageOf(Slurped(child.errorFile));
    std::error_code ignored;
    fs::remove(child.errorFile, ignored);
    if (!outcome.started || !WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
        return "the plug-in's menu could not be read: " + (said.empty() ? std::string("its process ended unasked") : said);
    nlohmann::json read = nlohmann::json::parse(listed, nullptr, false);
    if (read.is_discarded() || !read.contains("items")) return "the plug-in's menu could not be read";
    menu = std::move(read);
    return "";
}

std::string EditingSession::LoadPlugin(const std::string& bytes, const std::string& name) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Refused while a command runs, so its `--plugin` path stays the one it was started with.
        if (child_ > 0) return "a command is running; load the plug-in when it has ended";
    }
    // Only the last path component is kept, and a name that would name no file becomes "plugin".
    std::string safe = fs::path(name).filename().string();
    if (safe.empty() || safe == "." || safe == "..") safe = "plugin";
    std::string file;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The counter makes each kept copy's name distinct.
        file = folder_.path + "/plugin-" + std::to_string(++fileCount_) + "-" + safe;
    }
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return "the plug-in could not be kept in " + folder_.path;
    }
    // owner_all makes the copy loadable and executable for the server's user.
    fs::permissions(file, fs::perms::owner_all);
    nlohmann::json menu;
    // A plug-in whose menu cannot be read has its copy removed and leaves the session's plug-in as
    // it was.
    if (const std::string refused = ReadMenu(file, menu); !refused.empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return safe + ": " + refused;
    }
    std::lock_guard<std::mutex> hold(lock_);
    options_.plugin = file;
    pluginName_ = safe;
    menu_ = std::move(menu);
    last_ = nullptr;
    Changed();
    return "";
}

// Lists one offer per output and ending. The endings come from each output's space-separated
// `takes`, and each `end` is clamped so that npos ends the last word. For example, takes
// ".musicxml .xml" offers only ".musicxml".
nlohmann::json EditingSession::Downloads() {
    std::lock_guard<std::mutex> hold(lock_);
    nlohmann::json offered = nlohmann::json::array();
    for (const Output& output : kOutputs) {
        // The calls are the trace panel's; what needs MusicXML, a MusicXML score's alone.
        if (output.needs == OutputNeeds::kCallLog || (output.needs != OutputNeeds::kAnyScore && !musicxml_)) continue;
        std::string endings = output.takes;
        for (size_t at = 0; at < endings.size();) {
            const size_t end = std::min(endings.find(' ', at), endings.size());
            const std::string ending = endings.substr(at, end - at);
            // One file per format: .xml and .midi are the same bytes as .musicxml and .mid.
            if (ending != ".xml" && ending != ".midi" && ending != ".txt")
                offered.push_back({{"option", output.option}, {"ending", ending}, {"what", output.said}});
            at = end + 1;
        }
    }
    return offered;
}

// Writes just the one requested output into the folder, reads it back and removes it. The ending
// may not be empty or contain '/', because it is appended to a path in the folder. When several
// outputs share an option, the last one that is not a call log wins.
std::string EditingSession::Download(const std::string& option, const std::string& ending, std::string& name, std::string& error) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t row = kOutputCount;
    for (size_t k = 0; k < kOutputCount; ++k)
        if (option == kOutputs[k].option && kOutputs[k].needs != OutputNeeds::kCallLog) row = k;
    if (row == kOutputCount || ending.empty() || ending.find('/') != std::string::npos) {
        error = "no output " + option + " " + ending + " to download";
        return "";
    }
    const standin::Score& shown = now_ ? *now_ : original_->score;
    OutputPaths paths;
    paths[row] = folder_.path + "/download-" + std::to_string(++fileCount_) + ending;
    // The download is named after the user's score, with "-edited" once a command's state is
    // current.
    name = fs::path(scoreName_).stem().string() + (current_ == 0 ? "" : "-edited") + ending;
    try {
        CheckOutputs(paths, *original_);
        const OutputSubject subject{*original_, original_->score, shown, nullptr, "the flags of " + scoreName_, {}, true, {}, false, {}};
        const OutputFiles files = WriteOutputs(paths, subject);
        // An output that comes out as several files is refused and its files are removed.
        if (files[row].size() != 1) {
            error = std::string(option) + " is too large for one file here; quorla-sim show writes it a page each";
            for (const std::string& file : files[row]) fs::remove(file);
            return "";
        }
        const std::string bytes = Slurped(files[row].front());
        fs::remove(files[row].front());
        return bytes;
    } catch (const InputError& failure) {
        error = failure.what();
    } catch (const Stopped&) {
        error = "the server is ending";
    }
    return "";
}

std::string EditingSession::Trace() {
    std::lock_guard<std::mutex> hold(lock_);
    // Step 0 and a DLL's runs have an empty trace path and give an empty string.
    return traces_[current_].empty() ? std::string() : Slurped(traces_[current_]);
}

// Kills the command's whole group.
void EditingSession::EndAll() {
    std::unique_lock<std::mutex> hold(lock_);
    if (child_ > 0) kill(-child_, SIGKILL);
    // Unlocked before the join, because Follow takes lock_ once more before it returns.
    hold.unlock();
    if (follower_.joinable()) follower_.join();
}

// Keeps a copy under the user's own file name, then loads it. On failure the copy is removed and
// the session is left as it was. On success every earlier state and trace file is deleted and the
// history restarts at this copy. opened_ records the counter so the page can tell that a new score
// arrived.
std::string EditingSession::Open(const std::string& bytes, const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    if (child_ > 0) return "a command is running; open the score when it has ended";
    // Named as the user named it, so that the reader tells its format by content and name alike.
    std::string safe = fs::path(name).filename().string();
    if (safe.empty() || safe == "." || safe == "..") safe = "score";
    const std::string file = folder_.path + "/opened-" + std::to_string(++fileCount_) + "-" + safe;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return "the opened score could not be kept in " + folder_.path;
    }
    try {
        ScoreSource source;
        source.scoreFile = file;
        source.mostInputMegabytes = options_.mostInputMegabytes;
        LoadedScore loaded = LoadScore(source);
        original_ = std::move(loaded);
    } catch (const InputError& error) {
        std::error_code ignored;
        fs::remove(file, ignored);
        // Said of the file as the user named it, not of the server's copy.
        std::string said = error.what();
        // The user's name is the tail of the copy's path and so is shorter, so the replacement
        // cannot bring the path back and the loop ends.
        for (size_t at; (at = said.find(file)) != std::string::npos;) said.replace(at, file.size(), safe);
        return said;
    }
    for (const std::vector<std::string>* files : {&states_, &traces_})
        for (const std::string& state : *files) {
            std::error_code ignored;
            if (!state.empty()) fs::remove(state, ignored);
        }
    states_ = {file};
    traces_ = {""};
    opened_ = fileCount_;
    current_ = 0;
    scoreName_ = safe;
    musicxml_ = IsMusicXml(*original_);
    last_ = nullptr;
    LoadCurrent();
    Changed();
    return "";
}

// Step 0 shows the original's score. A later step reads only the flags from its state file and
// throws InputError when that file cannot be read, which Follow relies on to roll back.
void EditingSession::LoadCurrent() {
    if (current_ == 0) {
        now_.reset();
        return;
    }
    ScoreSource source;
    source.scoreFile = states_[current_];
    source.mostInputMegabytes = 1 << 20;  // its own file, however large the edit made it
    now_ = LoadScore(source).score;  // its flags alone: the document is the original's
}

// Every caller holds lock_ here.
void EditingSession::Changed() {
    ++version_;
    changed_.notify_all();
}

// The score's summary names the file the server keeps; the user knows it by their own name.
std::string EditingSession::Summary() const {
    // Only a leading copy path is renamed.
    std::string summary = original_->summary;
    if (summary.rfind(states_[0], 0) == 0) summary.replace(0, states_[0].size(), scoreName_);
    return summary;
}

// A snapshot for the page. Staves and measures take the original's names and printed numbers where
// it has them, otherwise "staff N" and the counted number. Undo and redo are offered only while no
// command runs.
nlohmann::json EditingSession::State() {
    std::lock_guard<std::mutex> hold(lock_);
    const standin::Score& shown = now_ ? *now_ : original_->score;
    nlohmann::json staves = nlohmann::json::array(), measures = nlohmann::json::array();
    for (int staff = 1; staff <= shown.staves; ++staff)
        staves.push_back(static_cast<size_t>(staff) <= original_->staffNames.size() ? original_->staffNames[static_cast<size_t>(staff - 1)]
                                                                                   : "staff " + std::to_string(staff));
    for (int measure = 1; measure <= shown.measures; ++measure)
        measures.push_back(static_cast<size_t>(measure) <= original_->measureNumbers.size()
                               ? original_->measureNumbers[static_cast<size_t>(measure - 1)]
                               : std::to_string(measure));
    return {{"version", version_},
            {"score", scoreName_},
            {"opened", opened_},
            {"summary", Summary()},
            {"musicxml", musicxml_},
            {"staves", staves},
            {"measures", measures},
            {"menu", menu_},
            {"plugin", pluginName_},
            {"canUndo", current_ > 0 && child_ == 0},
            {"canRedo", current_ + 1 < states_.size() && child_ == 0},
            {"step", current_},
            {"running", child_ > 0},
            {"progress", progress_},
            {"last", last_},
            {"warnings", original_->warnings},
            {"legend", nlohmann::json::array({nlohmann::json::array({"plays, spaced", kPlainColour}),
                                              nlohmann::json::array({"no playback", kNoPlaybackColour}),
                                              nlohmann::json::array({"no spacing", kNoSpacingColour}),
                                              nlohmann::json::array({"neither", kBothColour})})}};
}

nlohmann::json EditingSession::Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    const standin::Score& shown = now_ ? *now_ : original_->score;
    // NoteStates lines up each note place of the original document with the shown score.
    const std::vector<NoteState> states = NoteStates(original_->document.notePlaces, original_->score, shown, nullptr);
    nlohmann::json notes = nlohmann::json::array();
    for (size_t k = 0; k < states.size(); ++k) {
        const NoteState& s = states[k];
        const NotePlace& place = original_->document.notePlaces[k];
        int32_t position = 0;
        if (s.placed) {
            const standin::Frame& frame = shown.At(place.staff, place.measure, place.layer);
            // A position is read only for a placed note whose entry index lies inside the frame;
            // otherwise it stays 0.
            if (static_cast<size_t>(place.entry) < frame.entries.size()) position = standin::EntryPosition(frame.entries[static_cast<size_t>(place.entry)]);
        }
        notes.push_back({{"placed", s.placed}, {"staff", s.staff}, {"measure", s.measure}, {"layer", s.layer},
                         {"position", position}, {"rest", s.rest}, {"noPlayback", s.noPlayback}, {"noSpacing", s.noSpacing},
                         {"colour", StateColour(s.noPlayback, s.noSpacing)}});
    }
    return notes;
}

std::string EditingSession::NotationDocument(int firstMeasure, int lastMeasure) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!musicxml_) return "";
    const standin::Score& shown = now_ ? *now_ : original_->score;
    // Empty unless the score is MusicXML. The range starts at 1 or later and never ends before its
    // first measure: 5 to 2 becomes 5 to 5.
    return sim::NotationDocument(original_->document.text, NoteStates(original_->document.notePlaces, original_->score, shown, nullptr),
                                 {std::max(1, firstMeasure), std::max(firstMeasure, lastMeasure)});
}

std::string EditingSession::PlaybackDocument() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!musicxml_) return "";
    const standin::Score& shown = now_ ? *now_ : original_->score;
    return sim::PlaybackDocument(original_->document.text, NoteStates(original_->document.notePlaces, original_->score, shown, nullptr));
}

std::string EditingSession::CurrentFile(std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    const fs::path stem = fs::path(scoreName_).stem();
    // At step 0 the user's own name is used. A later step uses the stem, "-edited" and the state's
    // extension, .musicxml or .json.
    name = current_ == 0 ? scoreName_ : stem.string() + "-edited" + fs::path(states_[current_]).extension().string();
    return Slurped(states_[current_]);
}

// The form passed to `--region`: measures 3-10, staves 1-2, positions 0 to 1024 give
// "3:1@0-10:2@1024".
std::string EditingSession::RegionText(const PageRegion& r) const {
    return std::to_string(r.startMeasure) + ":" + std::to_string(r.startStaff) + "@" + std::to_string(r.startPosition) + "-" +
           std::to_string(r.endMeasure) + ":" + std::to_string(r.endStaff) + "@" + std::to_string(r.endPosition);
}

// Refuses a second command, an item past the menu's end or a greyed item. The command runs on the
// current state and writes the next state in the opened score's format. Standard input is
// /dev/null, standard output carries the JSON report and standard error carries the progress
// lines.
std::string EditingSession::Start(int item, const PageRegion& region, const std::vector<int>& hiddenLayers) {
    std::unique_lock<std::mutex> hold(lock_);
    if (child_ > 0) return "a command is already running (in this page or another): wait for it, or cancel it";
    const nlohmann::json& items = menu_["items"];
    if (item < 0 || static_cast<size_t>(item) >= items.size()) return "the plug-in's menu has no item " + std::to_string(item);
    if (!items[static_cast<size_t>(item)]["enabled"].get<bool>())
        return "\"" + items[static_cast<size_t>(item)]["text"].get<std::string>() + "\" is greyed: the plug-in's menu status is 0";
    // The previous follower has ended or is about to: child_ is 0, and it has no work left but to
    // return.
    if (follower_.joinable()) follower_.join();  // the last command's follower, ended
    const std::string stem = folder_.path + "/state-" + std::to_string(++fileCount_);
    const std::string next = stem + (musicxml_ ? ".musicxml" : ".json");
    // A DLL's calls stay in the 32-bit build; a .so's are traced for the page's panel.
    const std::string trace = NeedsTheBridge(options_.plugin) ? "" : stem + ".trace";
    std::vector<std::string> words = {options_.program, "run", std::to_string(item), "--score", states_[current_],
                                      "--region", RegionText(region), "--json", musicxml_ ? "--musicxml-out" : "--out", next};
    if (musicxml_) words.push_back("--without-colours");
    if (!trace.empty()) words.insert(words.end(), {"--trace", trace});
    if (!options_.plugin.empty()) words.insert(words.end(), {"--plugin", options_.plugin});
    if (!hiddenLayers.empty()) {
        std::string layers;
        for (int layer : hiddenLayers) layers += (layers.empty() ? "" : ",") + std::to_string(layer);
        words.insert(words.end(), {"--hide-layers", layers});
    }
    int output[2] = {-1, -1}, progress[2] = {-1, -1};
    // Both pipes are close-on-exec, so other children do not hold their ends open, while the dup2
    // actions give the command its own copies.
    if (pipe2(output, O_CLOEXEC) != 0) return std::string("no pipe for the command: ") + std::strerror(errno);
    if (pipe2(progress, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return std::string("no pipe for the command: ") + std::strerror(errno);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, progress[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In its own process group, kill(-child) reaches the command and everything it starts. An
    // empty mask and default dispositions stop the server's own signal handling from reaching the
    // command.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group: the cancel reaches the 32-bit build too
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, kProgressLinesVariable, std::strlen(kProgressLinesVariable)) != 0) environment.push_back(*variable);
    environment.push_back(std::string(kProgressLinesVariable) + "=lines");
    std::vector<char*> argv, envp;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, options_.program.c_str(), &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    // The server's write ends are closed, so the follower sees end of file once the command and
    // its group close theirs.
    close(output[1]);
    close(progress[1]);
    if (spawned != 0) {
        close(output[0]);
        close(progress[0]);
        return std::string("quorla-sim could not start the command: ") + std::strerror(spawned);
    }
    // child_ is set only after a successful spawn, and from here every other edit is refused until
    // Follow clears it.
    child_ = child;
    cancelled_ = false;
    progress_ = {{"done", 0}, {"total", 0}, {"staff", 0}, {"measure", 0}};
    last_ = nullptr;
    Changed();
    follower_ = std::thread(&EditingSession::Follow, this, child, progress[0], output[0], next, trace, item);
    return "";
}

// Polls both pipes every 200 ms until both reach end of file, checking the timeout and the
// cancel's grace on each round. The report is gathered whole. Standard error goes both to `said`,
// for the closing message, and to `pending`, where an unfinished line waits for its newline.
void EditingSession::Follow(pid_t child, int progress, int output, std::string next, std::string trace, int item) {
    std::string report, said, pending;
    const auto started = std::chrono::steady_clock::now();
    bool timedOut = false, unanswered = false;
    pollfd watched[2] = {{progress, POLLIN, 0}, {output, POLLIN, 0}};
    for (int open = 2; open > 0;) {
        const int ready = poll(watched, 2, 200);
        if (ready < 0 && errno != EINTR) break;
        if (options_.timeoutSeconds > 0 && !timedOut &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(options_.timeoutSeconds)) {
            timedOut = true;
            kill(-child, SIGKILL);
        }
        {
            // A plug-in that makes no progress call never hears the cancel: ended, a moment later.
            std::lock_guard<std::mutex> hold(lock_);
            if (cancelled_ && !unanswered && std::chrono::steady_clock::now() - cancelledAt_ > kCancelGrace) {
                unanswered = true;
                kill(-child, SIGKILL);
            }
        }
        for (pollfd& p : watched) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[65536];
            const ssize_t n = read(p.fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == output) {
                report.append(chunk, static_cast<size_t>(n));
                continue;
            }
            said.append(chunk, static_cast<size_t>(n));
            pending.append(chunk, static_cast<size_t>(n));
            // The newest progress line of those that came: the page needs no more.
            int done = -1, total = 0, staff = 0, measure = 0;
            // Each complete line is scanned. A line that does not match leaves the fields
            // unchanged, so the last progress line wins, and the page hears only when at least one
            // line matched.
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                std::sscanf(pending.c_str(), "progress %d %d %d %d", &done, &total, &staff, &measure);
            if (done >= 0) {
                std::lock_guard<std::mutex> hold(lock_);
                progress_ = {{"done", done}, {"total", total}, {"staff", staff}, {"measure", measure}};
                Changed();
            }
        }
    }
    int status = 0;
    // Retried on EINTR, so the command's status is always collected.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-child, SIGKILL);  // anything it left in its group
    std::lock_guard<std::mutex> hold(lock_);
    child_ = 0;
    const std::string text = menu_["items"][static_cast<size_t>(item)]["text"].get<std::string>();
    const nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
    std::error_code error;
    if (timedOut || unanswered) {
        last_ = {{"error", "\"" + text + "\" " +
                               (timedOut ? "did not end within " + std::to_string(options_.timeoutSeconds) + " s (--timeout)"
                                         : "made no progress call to hear the cancel within " + std::to_string(kCancelGrace.count()) + " s") +
                               " and was ended; the score is as it was"}};
    } else if (WIFEXITED(status) && WEXITSTATUS(status) <= 1 && fs::exists(next, error) && !parsed.is_discarded()) {
        states_.resize(current_ + 1);  // a new edit ends the redo history, as in any editor
        traces_.resize(current_ + 1);
        states_.push_back(next);
        traces_.push_back(trace);
        ++current_;
        // If the new state cannot be read back, it is removed again and the previous step is
        // reloaded.
        try {
            LoadCurrent();
            last_ = parsed;
        } catch (const InputError& failure) {
            states_.pop_back();
            traces_.pop_back();
            --current_;
            LoadCurrent();
            last_ = {{"error", std::string("the command's result could not be read again: ") + failure.what()}};
        }
    } else {
        std::string message = MessageOf(said);
        // A death by signal is named before the command's own message.
        if (WIFSIGNALED(status)) message = "quorla-sim's run ended by signal " + std::to_string(WTERMSIG(status)) + (message.empty() ? "" : ": " + message);
        if (message.empty()) message = "the command failed";
        last_ = {{"error", message + "; the score is as it was"}};
    }
    Changed();
}

void EditingSession::Cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    if (child_ <= 0) return;
    // Only the first cancel sets the time, so repeated cancels do not extend the grace.
    if (!cancelled_) cancelledAt_ = std::chrono::steady_clock::now();
    cancelled_ = true;
    kill(-child_, SIGINT);  // as Ctrl-C at a terminal: the editor answers "cancel" at the next progress call
}

// Wakes every waiting AwaitEvent so it returns at once.
void EditingSession::Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    changed_.notify_all();
}

// Undo and redo only move the current index, so the later states stay for redo until a new command
// cuts them off.
bool EditingSession::Undo() {
    std::lock_guard<std::mutex> hold(lock_);
    if (child_ > 0 || current_ == 0) return false;
    --current_;
    LoadCurrent();
    last_ = nullptr;
    Changed();
    return true;
}

bool EditingSession::Redo() {
    std::lock_guard<std::mutex> hold(lock_);
    if (child_ > 0 || current_ + 1 >= states_.size()) return false;
    ++current_;
    LoadCurrent();
    last_ = nullptr;
    Changed();
    return true;
}

// Waits up to `wait` for a version newer than `seen`, or for Stop, and returns the state either
// way. The wait's lock is released first, because State takes lock_ itself.
nlohmann::json EditingSession::AwaitEvent(uint64_t seen, std::chrono::milliseconds wait) {
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, wait, [&] { return version_ > seen || stopping_; });
    }
    return State();
}

}  // namespace sim
