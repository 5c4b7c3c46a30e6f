// quorla-sim serve: the stand-in editor in the browser (sim/serve).

#include <memory>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/serve/serve.h"

namespace sim {

// `plugin` is only filled in when the command line is parsed, after this returns, so the run
// lambda copies it into the options when it runs. The options sit in a shared_ptr because that
// lambda outlives this call.
Subcommand AddServeCommand(CLI::App& app, std::string& plugin) {
    auto options = std::make_shared<ServeOptions>();
    ServeOptions& o = *options;
    CLI::App* serve = app.add_subcommand("serve", "edit a score in the browser: select with the mouse, run the plug-in's commands, undo, listen");
    // The score is the one required argument; with no --port, --timeout or --max-input,
    // ServeOptions keeps its own defaults.
    serve->add_option("SCORE", o.score, "a JSON or MusicXML score (.musicxml, .xml, .mxl), known by its content")->required();
    serve->add_option("--plugin", plugin, "the plug-in file (a Windows DLL runs in the 32-bit build)");
    serve->add_option("--port", o.port, "the port on 127.0.0.1 (default: a free one)")->check(CLI::Range(1, 65535));
    serve->add_option("--timeout", o.timeoutSeconds, "end a command still running after this many seconds (default: never)")
        ->check(CLI::Range(1, 86400));
    serve->add_option("--max-input", o.mostInputMegabytes, "refuse a score file larger than this many MB (default 256)")
        ->check(CLI::Range(1, 1 << 20));
    return {serve, [options, &plugin] {
                try {
                    options->plugin = plugin;
                    // An InputError thrown while serving becomes one refusal line naming this
                    // subcommand and exit status 2, not an uncaught exception.
                    return Serve(*options);
                } catch (const InputError& error) {
                    return RefuseInput(error, "serve");
                }
            }};
}

}  // namespace sim
