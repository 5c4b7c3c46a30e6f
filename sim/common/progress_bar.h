#pragma once
// A progress bar on the terminal, driven by the plug-in's progress calls, and a line naming
// a longer step of another program; both silent when standard error is not a terminal.

#include <chrono>
#include <cstdio>
#include <string>

namespace sim {

class ProgressBar {
public:
    ProgressBar(int total, bool enabled);
    void Update(int done, int staff, int measure);
    void Finish();

private:
    int total_;
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// One line on the terminal naming the step under way ("Verovio: page 3 of 12"), replaced
// as the step changes and cleared when it ends; silent when standard error is not a terminal.
class StepLine {
public:
    StepLine();
    ~StepLine();
    StepLine(const StepLine&) = delete;
    StepLine& operator=(const StepLine&) = delete;
    void Show(const std::string& step);

private:
    bool enabled_;
    size_t shown_ = 0;  // the width of the line drawn
};

bool StandardErrorIsTerminal();

}  // namespace sim
