// quorla-sim bridged (internal, not in the help): the 32-bit build's side of a run with a
// Windows plug-in, started by the 64-bit build. The bridge's files as arguments, or sent on
// a descriptor where it was started ahead of them.

#include <memory>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/run/run.h"

namespace sim {
namespace {

struct BridgedOptions {
    std::string requestFile;
    std::string resultFile;
    int awaitOn = -1;
};

}  // namespace

Subcommand AddBridgedCommand(CLI::App& app) {
    auto options = std::make_shared<BridgedOptions>();
    CLI::App* bridged = app.add_subcommand("bridged", "")->group("");
    CLI::Option* await = bridged->add_option("--await", options->awaitOn)->check(CLI::NonNegativeNumber);
    bridged->add_option("REQUEST", options->requestFile)->excludes(await);
    bridged->add_option("RESULT", options->resultFile)->excludes(await);
    return {bridged, [options] {
                try {
                    ServeBridgedRun(options->requestFile, options->resultFile, options->awaitOn);
                    return 0;
                } catch (const InputError& error) {
                    return RefuseInput(error, "run");
                }
            }};
}

}  // namespace sim
