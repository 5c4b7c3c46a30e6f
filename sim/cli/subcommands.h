#pragma once
// The command line: each subcommand in its own file, its options declared beside what it
// does. main.cpp adds them to one CLI11 app and runs the one the user named.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace sim {

struct Subcommand {
    CLI::App* command;
    std::function<int()> run;  // once the command line is parsed; answers the exit status
};

// `plugin` is the --plugin option the app and its subcommands share.
Subcommand AddListCommand(CLI::App& app, std::string& plugin);      // list_command.cpp
Subcommand AddRunCommand(CLI::App& app, std::string& plugin);       // run_command.cpp
Subcommand AddShowCommand(CLI::App& app);                           // show_command.cpp
Subcommand AddValidateCommand(CLI::App& app);                       // validate_command.cpp
Subcommand AddBridgedCommand(CLI::App& app);                        // bridged_command.cpp
Subcommand AddServeCommand(CLI::App& app, std::string& plugin);     // serve_command.cpp (not in the 32-bit build)
int Demo(const std::string& plugin);                                // list_command.cpp: no subcommand

}  // namespace sim
