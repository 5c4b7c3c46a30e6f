#pragma once
// The <note> elements of a MusicXML score in document order, partwise (part, measure, note)
// or timewise (measure, part, note): the order that numbers them, so that a note of the
// score read in can be found again in the document it came from.

#include <pugixml.hpp>
#include <string_view>

namespace sim {

template <typename Visit>
void ForEachScoreNote(const pugi::xml_node& root, Visit visit) {
    const bool timewise = std::string_view(root.name()) == "score-timewise";
    for (const pugi::xml_node& outer : root.children(timewise ? "measure" : "part"))
        for (const pugi::xml_node& inner : outer.children(timewise ? "part" : "measure"))
            for (const pugi::xml_node& note : inner.children("note")) visit(note);
}

}  // namespace sim
