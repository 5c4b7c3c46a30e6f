#pragma once
// The check's process confined before the plug-in is loaded, where the system allows it:
// the file system read-only but for the plug-in's own empty working folder (Landlock), and,
// in the process that calls the plug-in, a filter of system calls (seccomp) that refuses
// what no plug-in of this interface needs: a new process or program, tracing, another
// process's memory, signals to other processes, the process's limits and settings, access
// given back to the editor's records once taken away, the handler of the filter's own
// signal. An attempt traps into the check's crash handler, which names the call (CalledText).

#include <signal.h>

#include <cstddef>
#include <string>

namespace sim::validate {

// Before the plug-in is loaded, in the check's process: chdir into `folder` and confine the
// file system. What was confined, in words, for the check that loads the plug-in to note.
std::string ConfineFileSystem(const std::string& folder);
// In a process that calls the plug-in (after its load: the loader itself changes page
// protections): the filter of system calls. Whether it is on.
bool FilterSystemCalls();
bool SystemCallsFiltered();
// The failure for a call the filter trapped (SIGSYS from seccomp), without allocating:
// "called fork (a new process), which no plug-in of this interface needs". False for
// another SIGSYS.
// `context` is the handler's third argument: the registers tell which mprotect it was.
bool CalledText(const siginfo_t* info, const void* context, char* text, size_t bytes);

}  // namespace sim::validate
