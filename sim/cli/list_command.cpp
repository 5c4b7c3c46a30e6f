// quorla-sim list, and the demo quorla-sim runs without a subcommand: the plug-in's menu,
// and for the demo one command over the built-in sample score.

#include <cstdio>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/common/printable_text.h"
#include "sim/run/region_option.h"
#include "sim/run/run.h"

namespace sim {
namespace {

void PrintMenu(const std::vector<standin::MenuItem>& menu) {
    for (size_t k = 0; k < menu.size(); ++k)
        std::printf("  [%zu] %-13s %s\n", k, PrintableText(menu[k].menuText).c_str(), PrintableText(menu[k].description).c_str());
}

int ListMenu(const std::string& plugin) {
    try {
        if (NeedsTheBridge(plugin)) return BridgeCommand({"list", "--plugin", plugin});
        PrintMenu(ReadMenu(plugin).items);
        return 0;
    } catch (const InputError& error) {
        return RefuseInput(error, "list");
    }
}

}  // namespace

Subcommand AddListCommand(CLI::App& app, std::string& plugin) {
    CLI::App* list = app.add_subcommand("list", "the plug-in's menu items and descriptions");
    list->add_option("--plugin", plugin, "the plug-in file");
    return {list, [&plugin] { return ListMenu(plugin); }};
}

int Demo(const std::string& plugin) {
    const CtrlCCancels interrupts;
    try {
        if (NeedsTheBridge(plugin)) return BridgeCommand({"--plugin", plugin});
        const PluginMenu menu = ReadMenu(plugin);
        std::printf("%s: version 0x%08X, %zu commands\n", PrintableText(plugin).c_str(), menu.version, menu.items.size());
        PrintMenu(menu.items);
        standin::Score score = standin::SampleScore();
        RunRequest request;
        request.plugin = plugin;
        request.command = "Playback OFF";
        request.region = ParseRegion("2:1@256-3:2@768", score);
        std::printf("\nOn the built-in sample score, %d staves by %d measures:\n", score.staves, score.measures);
        const RunResult result = PreparedRun(plugin).Run(request, std::move(score), false);
        std::printf("%s", PrintableText(ReportText(result.report), true).c_str());
        return result.report.result == 1 ? 0 : 1;
    } catch (const InputError& error) {
        return RefuseInput(error, "");
    }
}

}  // namespace sim
