#pragma once
// A Windows plug-in is 32-bit code. The 32-bit build of quorla-sim hosts it (run under
// qemu-i386, with the stand-in editor's PE loader); this build reads the score, hands it
// over as JSON, and runs that build with the same command, as a 32-bit plug-in bridge does.

#include <string>
#include <vector>

namespace sim {

void SetProgramPath(const char* argv0);  // where the 32-bit build is looked for beside this one

// Whether `plugin` is a Windows DLL that this build cannot host itself.
bool NeedsThe32BitBuild(const std::string& plugin);

// Runs the 32-bit build with `arguments` and answers its exit status; throws InputError when
// that build or qemu-i386 is missing. With `output`, what it prints comes there instead.
int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace sim
