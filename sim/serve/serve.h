#pragma once
// quorla-sim serve: the stand-in editor in the browser. A server on the loopback address
// alone serves one page (sim/serve/page/) and a small JSON API over one editing session
// (editing_session.h); every request carries the server's token, names the loopback
// address as its Host, and one that changes anything comes from the page's own origin.

#include <cstdint>
#include <string>

namespace sim {

struct ServeOptions {
    std::string score;
    std::string plugin;
    int port = 0;  // 0: a free one
    int timeoutSeconds = 0;
    uint64_t mostInputMegabytes = 256;
};

// Serves until SIGINT, SIGTERM or SIGHUP; the exit status. Throws InputError where the score
// or the plug-in is refused, or the port cannot be had.
int Serve(const ServeOptions& options);

}  // namespace sim
