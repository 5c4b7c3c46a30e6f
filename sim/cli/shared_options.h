#pragma once
// What more than one subcommand declares or does, stated once: where the score comes from
// (run, show), the outputs (run, show), a count the user gives, and how a refusal is told.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "sim/common/input_error.h"
#include "sim/input/score_input.h"
#include "sim/output/outputs.h"

namespace sim {

// --score, --generate, --max-input.
void AddScoreOptions(CLI::App& command, ScoreSource& source);
// One option for each row of kOutputs that the command (run or show) makes.
void AddOutputOptions(CLI::App& command, OutputPaths& paths, bool run);
// A whole number from 0 to `most`, refused (never clamped) beyond it.
CLI::Validator CountUpTo(uint64_t most);

// What the score's reader could not map, on standard error.
void PrintScoreWarnings(const LoadedScore& loaded);
// Bad input: one line, whatever bytes the message carries, pointing to the subcommand's
// help (`command` empty: the demo's); status 2.
int RefuseInput(const InputError& error, const char* command);

}  // namespace sim
