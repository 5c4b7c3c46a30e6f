/*
 * Declares the command-line pieces that more than one subcommand needs and the two ways those
 * subcommands report on standard error. AddScoreOptions binds four ways of naming a score
 * (--score, a bare SCORE word, --generate, --sample) to one ScoreSource. Its excludes calls make
 * CLI11 refuse a second way at parse time instead of choosing one. CountUpTo checks a count's text
 * before CLI11 converts it, and RefuseInput gives the exit status a caller returns for bad input.
 */
#include "sim/cli/shared_options.h"

#include <cstdlib>

#include <cerrno>

#include <cstdio>

#include "sim/common/printable_text.h"

namespace sim {

// --score and the bare SCORE word write the same field, so the code that reads the score never
// needs to know how it was named.
void AddScoreOptions(CLI::App& command, ScoreSource& source) {
    CLI::Option* score = command.add_option("--score", source.scoreFile,
                                            "a JSON or MusicXML score (.musicxml, .xml, .mxl), known by its content; - reads standard input");
    // The score may be the word after the command too, as people type it: `run "Playback OFF" song.mxl`.
    CLI::Option* word = command.add_option("SCORE", source.scoreFile, "the score, as --score names it")->excludes(score);
    // One score, however it is named: a second way is refused, never silently preferred.
    CLI::Option* generated = command.add_option("--generate", source.generate, "a synthetic score of MEASURESxSTAVES, e.g. 2000x40")
                                 ->excludes(score)
                                 ->excludes(word);
    command.add_flag("--sample", source.sample, "the built-in sample score (two staves, four measures)")
        ->excludes(score)
        ->excludes(word)
        ->excludes(generated);
    command.add_option("--max-input", source.mostInputMegabytes, "refuse a score file larger than this many MB (default 256)")
        ->check(CLI::Range(1, 1 << 20));
}

// One table serves both commands: a row whose help is null for this kind of command is skipped, so
// run and show get different option sets from kOutputs.
void AddOutputOptions(CLI::App& command, OutputPaths& paths, bool run) {
    for (size_t k = 0; k < kOutputCount; ++k)
        if (const char* help = run ? kOutputs[k].runHelp : kOutputs[k].showHelp; help != nullptr)
            command.add_option(kOutputs[k].option, paths[k], help);
}

CLI::Validator CountUpTo(uint64_t most) {
    return CLI::Validator(
        [most](std::string& text) {
            const std::string expected = "expected a whole number from 0 to " + std::to_string(most);
            // Only digits pass, so "", " 5", "+5" and "-1" are all refused here; strtoull would
            // skip leading space and wrap a minus sign into a huge value.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return expected;
            // strtoull leaves errno alone on success, so it is cleared first; otherwise an earlier
            // ERANGE would fail a good number.
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            // An empty string tells CLI11 the text is valid; "18446744073709551616" overflows,
            // sets ERANGE and reads as too large whatever `most` is.
            return errno == ERANGE || value > most ? text + " is too large: " + expected : std::string();
        },
        "COUNT");
}

void PrintScoreWarnings(const LoadedScore& loaded) {
    for (const std::string& warning : loaded.warnings) std::fprintf(stderr, "quorla-sim: warning: %s\n", PrintableText(warning).c_str());
}

int RefuseInput(const InputError& error, const char* command) {
    // The help pointer follows `command`: "show" gives "see quorla-sim show --help", and an empty
    // command drops the space to give "see quorla-sim --help".
    std::fprintf(stderr, "quorla-sim: %s (see quorla-sim%s%s --help)\n", PrintableText(error.what()).c_str(), *command ? " " : "",
                 command);
    return 2;
}

}  // namespace sim
