#pragma once
// A Windows plug-in is 32-bit code. The 32-bit build of quorla-sim hosts it (run under
// qemu-i386, with the stand-in editor's PE loader); this build reads the score, hands it
// over as the editor's records (hand_over.h) and makes the report and files from what comes
// back, as a 32-bit plug-in bridge does.

#include <string>
#include <vector>

namespace sim {

// The command line as the user gave it: the 32-bit build is looked for beside its program.
void SetCommandLine(int argc, char** argv);

// Whether `plugin` is a Windows DLL that this build cannot host itself.
bool NeedsThe32BitBuild(const std::string& plugin);

// Runs the 32-bit build with `arguments` and answers its exit status; throws InputError when
// that build or qemu-i386 is missing. With `output`, what it prints comes there instead.
int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace sim
