#include "sim/output/engraver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sim/common/child_process.h"
#include "sim/common/input_error.h"
#include "sim/common/user_files.h"
#include "sim/common/work_folder.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMostRead = uint64_t{1} << 40;  // what Verovio wrote, however large

std::string Script() {
    if (const char* chosen = std::getenv("QUORLA_SIM_ENGRAVER"); chosen != nullptr && *chosen != '\0') return chosen;
    return QUORLA_SIM_ENGRAVER;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs the script in `mode` on the score, writing to `output`; answers what it printed.
std::string Engrave(const WorkFolder& folder, const std::string& mode, const std::string& musicxml, const std::string& output) {
    const std::string score = folder.path + "/score.musicxml", log = folder.path + "/verovio.log";
    WriteOutput(score, musicxml);
    std::string printed;
    ChildOptions options;
    options.output = &printed;
    options.errorFile = log;
    options.passOn = {SIGINT, SIGTERM, SIGHUP};
    const ChildOutcome outcome = RunChild({"node", Script(), mode, score, output}, options);
    if (!outcome.started) throw InputError("Node.js (node) cannot be started: " + EngraverMissing("--" + mode));
    if (outcome.passedOn != 0) throw Stopped{outcome.passedOn};
    if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
        std::string said = ReadInput(log, kMostRead);
        if (said.size() > 2000) said = said.substr(0, 2000) + "...";
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        throw InputError("Verovio could not engrave the score" + (said.empty() ? std::string() : ": " + said));
    }
    return printed;
}

}  // namespace

std::string EngraverMissing(const std::string& option) {
    const fs::path script = Script();
    const std::string install = "npm ci --prefix " + script.parent_path().string();
    if (!OnPath("node"))
        return option + " engraves with Verovio under Node.js, which is not installed: install Debian's nodejs and npm, then " + install;
    std::error_code ignored;
    if (!fs::exists(script, ignored)) return option + " needs " + script.string() + ", which is missing";
    if (!fs::exists(script.parent_path() / "node_modules" / "verovio" / "package.json", ignored))
        return option + " engraves with Verovio, which is not installed for quorla-sim: " + install + " (scripts/demo does it)";
    return "";
}

std::vector<std::string> EngravedPages(const std::string& musicxml) {
    const WorkFolder folder(TemporaryFolder(), "Verovio's files");
    const std::string printed = Engrave(folder, "notation", musicxml, folder.path);
    const long pages = std::strtol(printed.c_str(), nullptr, 10);
    std::vector<std::string> svg;
    for (long page = 1; page <= pages; ++page) svg.push_back(ReadInput(folder.path + "/page-" + std::to_string(page) + ".svg", kMostRead));
    return svg;
}

std::string RenderedMidi(const std::string& musicxml) {
    const WorkFolder folder(TemporaryFolder(), "Verovio's files");
    const std::string midi = folder.path + "/playback.mid";
    Engrave(folder, "midi", musicxml, midi);
    return ReadInput(midi, kMostRead);
}

}  // namespace sim
