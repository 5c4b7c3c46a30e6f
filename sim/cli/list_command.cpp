// quorla-sim list, and the demo quorla-sim runs without a subcommand: the plug-in's menu,
// and for the demo one command over the built-in sample score.

#include <cstdio>
#include <memory>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/common/json_text.h"
#include "sim/common/printable_text.h"
#include "sim/run/region_option.h"
#include "sim/run/run.h"

namespace sim {
namespace {

// One line per item: its index, the menu text padded to 13 columns, then the description. Both
// texts are passed through PrintableText first.
void PrintMenu(const std::vector<standin::MenuItem>& menu) {
    for (size_t k = 0; k < menu.size(); ++k)
        std::printf("  [%zu] %-13s %s\n", k, PrintableText(menu[k].menuText).c_str(), PrintableText(menu[k].description).c_str());
}

// The menu as a program reads it: each item's texts, and whether the menu status greys it.
void PrintMenuJson(const PluginMenu& menu) {
    // Every item gets the same "enabled" value, since the menu status is one word for the whole
    // menu.
    nlohmann::json items = nlohmann::json::array();
    for (size_t k = 0; k < menu.items.size(); ++k)
        items.push_back({{"index", k},
                         {"text", menu.items[k].menuText},
                         {"description", menu.items[k].description},
                         {"enabled", menu.status != 0}});
    std::printf("%s\n", JsonText({{"version", menu.version}, {"menuStatus", menu.status}, {"items", items}}).c_str());
}

// For a plug-in that needs the bridge, the same list command is rebuilt as words and run there,
// and its exit status is returned unchanged. Otherwise the menu is read in this process. An
// InputError from either path becomes RefuseInput's answer under "list".
int ListMenu(const std::string& plugin, bool json) {
    try {
        if (NeedsTheBridge(plugin)) {
            std::vector<std::string> words = {"list", "--plugin", plugin};
            if (json) words.push_back("--json");
            return BridgeCommand(words);
        }
        const PluginMenu menu = ReadMenu(plugin);
        if (json)
            PrintMenuJson(menu);
        else
            PrintMenu(menu.items);
        return 0;
    } catch (const InputError& error) {
        return RefuseInput(error, "list");
    }
}

}  // namespace

// The flag lives in a shared_ptr so the callback still owns it after this function returns. plugin
// is captured by reference, so the callback sees whatever value parsing stored into the caller's
// string.
Subcommand AddListCommand(CLI::App& app, std::string& plugin) {
    CLI::App* list = app.add_subcommand("list", "the plug-in's menu items and descriptions");
    list->add_option("--plugin", plugin, "the plug-in file");
    auto json = std::make_shared<bool>(false);
    list->add_flag("--json", *json, "print the menu as one JSON object: each item's texts, the menu status, and whether it greys the items");
    return {list, [&plugin, json] { return ListMenu(plugin, *json); }};
}

// The demo prints the menu, then runs "Playback OFF" over a fixed region of the built-in sample
// score. CtrlCCancels is held for the whole call.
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
        // Exit code 0 only when the plug-in answered 1, otherwise 1.
        return result.report.result == 1 ? 0 : 1;
    } catch (const InputError& error) {
        return RefuseInput(error, "");
    }
}

}  // namespace sim
