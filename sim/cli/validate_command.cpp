// quorla-sim validate: plug-ins checked against the editor's interface (sim/validate).

#include <memory>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/validate/validate.h"

namespace sim {

Subcommand AddValidateCommand(CLI::App& app) {
    auto options = std::make_shared<ValidateOptions>();
    ValidateOptions& o = *options;
    CLI::App* validate = app.add_subcommand("validate", "check that plug-ins keep the editor's interface");
    validate->add_option("PLUGIN", o.plugins, "plug-in files: a .so, or a Windows DLL; each its own verdict");
    validate->add_option("--level", o.level, "1 loading, 2 running, 3 a hostile editor, 4 fuzzing (default 2)")->check(CLI::Range(1, 4));
    // The option itself is kept, not just its value, because 0 is a valid seed; the lambda needs
    // to tell a given --seed 0 from none.
    CLI::Option* seed = validate->add_option("--seed", o.seed, "repeat the run of that seed")->check(CountUpTo(UINT64_MAX));
    // The run number passes through the same digits-only check, capped at INT32_MAX instead of the
    // full 64-bit range.
    validate->add_option("--run", o.run, "level 4: replay that run of the seed alone")->check(CountUpTo(INT32_MAX));
    validate->add_option("--seconds", o.seconds, "level 4's time budget, 1 to 86400 (default 10)")->check(CLI::Range(1, 86400));
    validate->add_option("--timeout", o.timeout, "seconds one check may take before it counts as hung, 1 to 3600 (default 10)")
        ->check(CLI::Range(1, 3600));
    validate->add_flag("--strict", o.strict, "a warning fails its check");
    validate->add_flag("--fail-fast", o.failFast, "stop at the first check that fails (the summary counts those run)");
    // --only and --skip both take a pattern matched against check names; CLI11 shows it as PATTERN
    // in the help.
    validate->add_option("--only", o.only, "run only the checks whose names hold PATTERN (* ? [] as in file names)")->type_name("PATTERN");
    validate->add_option("--skip", o.skip, "leave out the checks whose names hold PATTERN")->type_name("PATTERN");
    validate->add_flag("--list", o.list, "print every check of every level and stop");
    validate->add_flag("--json", o.json, "print the checks as one JSON object");
    validate->add_option("--junit", o.junit, "write the checks here as JUnit XML");
    validate->add_option("--trace", o.trace, "write the service calls of every check that did not pass here");
    return {validate, [options, seed] {
                // Worked out after the parse and before Validate, since count() only means
                // something once the command line has been read.
                options->seedGiven = seed->count() > 0;
                return Validate(*options);
            }};
}

}  // namespace sim
