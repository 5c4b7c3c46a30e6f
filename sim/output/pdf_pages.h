#pragma once
// SVG pictures as the pages of one PDF, by librsvg's rsvg-convert (Debian's librsvg2-bin),
// for a notation named .pdf: every page one that any viewer opens, however long the score.

#include <string>
#include <vector>

namespace sim {

// Throws InputError where rsvg-convert is missing or fails, Stopped where SIGINT, SIGTERM or
// SIGHUP stop it.
std::string PagesAsPdf(const std::vector<std::string>& pictures);

}  // namespace sim
