// quorla-sim: the plug-in run on a score from the command line, through the same entry
// points and services as in the editor. Its stages, each a folder including only those
// below it: cli (the command line), validate, output, run, input, common.

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "editor/plugin.h"
#include "sim/cli/subcommands.h"
#include "sim/common/did_you_mean.h"
#include "sim/common/phase_times.h"
#include "sim/common/printable_text.h"
#include "sim/common/signal_scope.h"
#include "sim/common/terminate_cause.h"
#include "sim/common/user_files.h"
#include "sim/run/bridge.h"

namespace {

// A standard stream the caller closed gets /dev/null, opened against its use: a file this
// program opens must never take its number, and the report's write must fail, not vanish.
void KeepStandardStreamsTaken() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

// The report is only written once it reaches its destination: a full disk or a closed
// standard output is a failure, status 2, never a silent empty report.
int ReportWritten(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "quorla-sim: cannot write the report to standard output: %s\n", std::strerror(errno));
    return status == 0 ? 2 : status;
}

// Without allocating: the lack of memory is why it is said.
void SayOutOfMemory() {
    const char* written = sim::WrittenOutputs();
    const char* parts[] = {"quorla-sim: out of memory: the score or the run is too large for this machine",
                           *written != '\0' ? "; written whole before it: " : "", written, "\n"};
    for (const char* part : parts)
        if (write(STDERR_FILENO, part, std::strlen(part)) < 0) return;
}

// An allocation that fails where no exception may pass (a library's destructor) ends the
// program here: said as any lack of memory is, status 2, not an abort.
[[noreturn]] void OnTerminate() {
    if (sim::TerminatingForWantOfMemory()) {
        SayOutOfMemory();
        _exit(2);
    }
    std::abort();
}

int Main(int argc, char** argv);

// A mistake on the command line answered kindly: a subcommand or an option not known named
// with the nearest known one, a score given twice said so; else the parser's own words.
std::string Kindly(const CLI::ParseError& error, const CLI::App& app, const CLI::App& parsed, int argc, char** argv) {
    const std::string said = error.what();
    const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    const bool excludes = dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr;
    if (!extras && !excludes) return said;
    std::vector<std::string> subcommands, options;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); }))
        subcommands.push_back(command->get_name());
    for (const CLI::Option* option : parsed.get_options())
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    if (extras && &parsed == &app) {
        // The first word that is no option, nor the value of one, names the subcommand.
        for (int k = 1; k < argc; ++k) {
            const std::string word = argv[k];
            if (word == "--plugin") ++k;
            if (word.empty() || word[0] == '-') continue;
            std::string listed;
            for (const std::string& name : subcommands) listed += (listed.empty() ? "" : ", ") + name;
            const std::string nearest = sim::Nearest(word, subcommands);
            return "unknown subcommand \"" + word + "\"" + (nearest.empty() ? "" : "; did you mean \"" + nearest + "\"?") +
                   " The subcommands: " + listed;
        }
    }
    // An option not known comes first: the word after it may have been taken for the score.
    for (int k = 1; k < argc && &parsed != &app; ++k) {
        const std::string word = argv[k], name = word.substr(0, word.find('='));
        if (name.size() < 3 || name.compare(0, 2, "--") != 0 || std::find(options.begin(), options.end(), name) != options.end()) continue;
        const std::string nearest = sim::Nearest(name, options);
        return "unknown option " + name + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
    }
    // Two of the ways of naming the score, said in the order a reader meets them.
    if (excludes) {
        const std::pair<const char*, const char*> ways[] = {
            {"--score", "by --score"}, {"SCORE", "as the word after the command"}, {"--generate", "by --generate"}, {"--sample", "by --sample"}};
        std::vector<std::string> named;
        for (const auto& [option, words] : ways)
            if (said.find(option) != std::string::npos) named.push_back(words);
        if (named.size() == 2) return "the score is named twice: " + named[0] + " and " + named[1] + "; name it once";
    }
    return said;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(OnTerminate);
    sim::NoteHandedDescriptors();  // before anything of quorla-sim's own takes a number
    sim::TakeSignalsAsWriteErrors();
    KeepStandardStreamsTaken();
    return ReportWritten(Main(argc, argv));
}

namespace {

int Main(int argc, char** argv) try {
    sim::PhaseTimes::Mark(nullptr);
    CLI::App app{"quorla-sim: run the regionflags plug-in on a score as the Quorla editor would"};
    app.set_version_flag("--version", "quorla-sim " REGIONFLAGS_VERSION);
    std::string plugin = standin::PluginBesideProgram();
    app.add_option("--plugin", plugin, "the plug-in file (default: the one beside this program)");
    const sim::Subcommand subcommands[] = {sim::AddListCommand(app, plugin), sim::AddRunCommand(app, plugin), sim::AddValidateCommand(app),
                                           sim::AddShowCommand(app), sim::AddBridgedCommand(app), sim::AddServeCommand(app, plugin)};
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::string help = "quorla-sim";
        const CLI::App* parsed = &app;
        for (const sim::Subcommand& subcommand : subcommands)
            if (subcommand.command->parsed() && !subcommand.command->get_group().empty()) {
                help += " " + subcommand.command->get_name();
                parsed = subcommand.command;
            }
        std::fprintf(stderr, "quorla-sim: %s (see %s --help)\n", sim::PrintableText(Kindly(error, app, *parsed, argc, argv)).c_str(),
                     help.c_str());
        return 2;
    }
    for (const sim::Subcommand& subcommand : subcommands)
        if (subcommand.command->parsed()) return subcommand.run();
    return sim::Demo(plugin);
} catch (const sim::Stopped& stopped) {
    std::fprintf(stderr, "quorla-sim: stopped by SIG%s %s\n", sim::SignalName(stopped.signal), stopped.when.c_str());
    return 128 + stopped.signal;
} catch (const std::bad_alloc&) {
    SayOutOfMemory();
    return 2;
}

}  // namespace
