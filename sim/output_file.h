#pragma once
// Files the user names, written and read as a good command-line tool does.
//
// Writing: "-" is standard output; a device, FIFO or socket is written through as it is; a
// regular file (or a new one) is replaced atomically: a temporary file beside it, with the
// old file's mode (a new file gets the umask's), renamed into place once whole; a symbolic
// link is followed and its target replaced, the link kept. The text is written as it is
// produced, so memory does not grow with it. A short or failed write is an InputError, and
// SIGINT, SIGTERM or SIGHUP while writing stop it (Stopped): either way the temporary file
// is removed and the old file is left as it was.
//
// Reading: "-" is standard input; at most `limit` bytes, a regular file larger than that
// refused before it is read.

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct Stopped {
    int signal;  // what stopped the run; the exit status is 128 and it
    const char* when = "while writing; the file is left as it was";  // as the message goes on
};

class OutputSink {
public:
    virtual void Write(const char* bytes, size_t count) = 0;
    void Write(const std::string& text) { Write(text.data(), text.size()); }

protected:
    ~OutputSink() = default;
};

void WriteOutput(const std::string& path, const std::function<void(OutputSink& sink)>& produce);
void WriteOutput(const std::string& path, const std::string& text);

inline constexpr uint64_t kDefaultMostInputBytes = uint64_t{256} << 20;
std::string ReadInput(const std::string& path, uint64_t limit = kDefaultMostInputBytes);  // throws InputError

}  // namespace sim
