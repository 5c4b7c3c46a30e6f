#pragma once
// A progress bar on the terminal, driven by the plug-in's progress calls, and a line naming
// a longer step of another program; both silent when standard error is not a terminal.

#include <chrono>
#include <cstdio>
#include <string>

namespace sim {

// With QUORLA_SIM_PROGRESS=lines in the environment (as quorla-sim serve starts its runs),
// each progress call is instead a line "progress DONE TOTAL STAFF MEASURE" on standard error,
// from whichever build makes the walk, for the program that started this one to follow.
class ProgressBar {
public:
    ProgressBar(int total, bool enabled);
    void Update(int done, int staff, int measure);
    void Finish();

private:
    int total_;
    bool enabled_;
    bool lines_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// One line on the terminal naming the step under way ("Verovio: page 3 of 12"), replaced
// as the step changes and cleared when it ends; silent when standard error is not a terminal.
// A step that may end before `after` has passed is not shown at all (a small score's
// reading); the line is redrawn at most ten times a second, unless each step is asked for.
class StepLine {
public:
    explicit StepLine(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    ~StepLine();
    StepLine(const StepLine&) = delete;
    StepLine& operator=(const StepLine&) = delete;
    void Show(const std::string& step, bool everyOne = false);  // everyOne: each drawn however soon after the last
    bool Due() const;  // whether Show would draw now: a caller can skip making the text

private:
    bool enabled_;
    std::chrono::steady_clock::time_point from_, lastDraw_{};
    size_t shown_ = 0;  // the width of the line drawn
};

bool StandardErrorIsTerminal();
inline constexpr const char* kProgressLinesVariable = "QUORLA_SIM_PROGRESS";  // its value: "lines"

}  // namespace sim
