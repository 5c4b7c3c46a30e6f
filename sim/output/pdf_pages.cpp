/*
 * Writes each SVG picture into a temporary folder as a numbered page file, runs rsvg-convert to
 * join them into one PDF there, and returns that PDF's bytes; a failed run becomes InputError
 * carrying the tool's first words, and a passed-on signal becomes Stopped.
 */
#include "sim/output/pdf_pages.h"

#include <sys/wait.h>

#include <csignal>

#include "sim/common/child_process.h"
#include "sim/common/input_error.h"
#include "sim/common/output_date.h"
#include "sim/common/printable_text.h"
#include "sim/common/signal_scope.h"
#include "sim/common/user_files.h"
#include "sim/common/work_folder.h"

namespace sim {

std::string PagesAsPdf(const std::vector<std::string>& pictures) {
    const WorkFolder folder(TemporaryFolder(), "the PDF's pages");
    std::vector<std::string> words = {"rsvg-convert", "--format", "pdf", "--output", folder.path + "/notation.pdf"};
    for (size_t k = 0; k < pictures.size(); ++k) {
        // Pages are numbered from 1 and listed in the pictures' order on the command line: three
        // pictures give page-1.svg, page-2.svg and page-3.svg.
        words.push_back(folder.path + "/page-" + std::to_string(k + 1) + ".svg");
        WriteOutput(words.back(), pictures[k]);
    }
    ChildOptions options;
    options.errorFile = folder.path + "/rsvg-convert.log";
    DateChildOutputs();  // the PDF's creation date, so that the same run writes the same bytes
    options.passOn = {SIGINT, SIGTERM, SIGHUP};
    const ChildOutcome outcome = RunChild(words, options);
    if (!outcome.started)
        throw InputError("a notation named .pdf is made by rsvg-convert, which is not installed: install Debian's librsvg2-bin");
    if (outcome.passedOn != 0) throw Stopped{outcome.passedOn, "while making the PDF"};
    // Only a normal exit with status 0 counts as success; a child killed by some other signal is a
    // failure too.
    if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
        std::string said = ReadInput(options.errorFile, 1 << 20);
        // At most the log's first 200 bytes are kept, with trailing newlines and spaces dropped,
        // so a long log cannot swamp the message.
        if (said.size() > 200) said.resize(200);
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        throw InputError("rsvg-convert could not make the PDF" + (said.empty() ? std::string() : ": " + PrintableText(said)));
    }
    return ReadInput(folder.path + "/notation.pdf", uint64_t{1} << 40);
}

}  // namespace sim
