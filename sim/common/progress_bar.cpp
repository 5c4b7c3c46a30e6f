/*
 * Shows progress on standard error in one of two ways: a redrawn percentage bar for a known count
 * of steps, or plain "progress" lines for a parent program when the environment variable asks for
 * them. StepLine separately keeps one overwritten terminal line naming the current step, and
 * erases it when destroyed.
 */
#include "sim/common/progress_bar.h"
#include "sim/common/printable_text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace sim {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

namespace {
// Only the exact value "lines" counts; an unset variable or any other value leaves the bar.
bool ProgressLinesAsked() {
    const char* asked = std::getenv(kProgressLinesVariable);
    return asked != nullptr && std::string(asked) == "lines";
}
}  // namespace

// A total of zero or less disables the bar, so Update never divides by zero; lines mode ignores
// `enabled`.
ProgressBar::ProgressBar(int total, bool enabled) : total_(total), enabled_(enabled && total > 0), lines_(ProgressLinesAsked()) {}

void ProgressBar::Update(int done, int staff, int measure) {
    if (lines_) {
        // Reports done + 1, so done 0 of 12 prints "progress 1 12 …".
        std::fprintf(stderr, "progress %d %d %d %d\n", done + 1, total_, staff, measure);
        std::fflush(stderr);
        return;
    }
    if (!enabled_) return;
    // Computed in 64 bits, so 100 × done cannot overflow; for example, 5 of 12 gives 41.
    const int percent = static_cast<int>(100LL * done / total_);
    const auto now = std::chrono::steady_clock::now();
    if (percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastPercent_ = percent;
    lastDraw_ = now;
    constexpr int kWidth = 40;
    // At 41%, 16 '#' and 24 spaces.
    const int filled = kWidth * percent / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  measure %d staff %d ", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), percent, measure, staff);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", 80, "");
    std::fflush(stderr);
    drawn_ = false;
}

StepLine::StepLine(std::chrono::milliseconds after)
    : enabled_(StandardErrorIsTerminal()), from_(std::chrono::steady_clock::now() + after) {}

bool StepLine::Due() const {
    if (!enabled_) return false;
    const auto now = std::chrono::steady_clock::now();
    return now >= from_ && now - lastDraw_ >= std::chrono::milliseconds(100);
}

void StepLine::Show(const std::string& step, bool everyOne) {
    // everyOne lifts only the ten-a-second limit; a non-terminal or the start delay still silences
    // it.
    if (everyOne ? !enabled_ || std::chrono::steady_clock::now() < from_ : !Due()) return;
    lastDraw_ = std::chrono::steady_clock::now();
    // A step names files, parts and members as a score or the user wrote them: escaped, so
    // that no byte of theirs acts on the terminal.
    const std::string printable = PrintableText(step);
    // Padded to the widest line so far, so a shorter step covers a longer one's leftovers.
    std::fprintf(stderr, "\r%-*s", static_cast<int>(shown_), printable.c_str());
    std::fflush(stderr);
    shown_ = std::max(shown_, printable.size());
}

StepLine::~StepLine() {
    if (shown_ == 0) return;
    // Blanks the widest line drawn, then returns the cursor.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    std::fflush(stderr);
}

}  // namespace sim
