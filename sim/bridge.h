#pragma once
// A Windows plug-in is 32-bit code. The 32-bit build of quorla-sim hosts it (run under
// qemu-i386, with the stand-in editor's PE loader); this build reads the score, hands it
// over as JSON, and runs that build with the same command, as a 32-bit plug-in bridge does.

#include <string>
#include <vector>

namespace sim {

// The command line as the user gave it: the program (the 32-bit build is looked for beside
// it) and the arguments, which the 32-bit build is handed in turn.
void SetCommandLine(int argc, char** argv);

// The user's arguments for the 32-bit build, each option of `dropped` left out with its
// value ("--score FILE" and "--score=FILE" alike): every other option reaches that build as
// the user gave it, so that none can be forgotten on the way.
std::vector<std::string> ArgumentsWithout(const std::vector<std::string>& dropped);

// Whether `plugin` is a Windows DLL that this build cannot host itself.
bool NeedsThe32BitBuild(const std::string& plugin);

// Runs the 32-bit build with `arguments` and answers its exit status; throws InputError when
// that build or qemu-i386 is missing. With `output`, what it prints comes there instead.
int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace sim
