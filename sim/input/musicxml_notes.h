#pragma once
// The <note> elements of a MusicXML score in document order, partwise (part, measure, note)
// or timewise (measure, part, note): the order that numbers them, so that a note of the
// score read in can be found again in the document it came from.

#include <pugixml.hpp>
#include <string_view>
#include <vector>

namespace sim {

template <typename Visit>
void ForEachScoreNote(const pugi::xml_node& root, Visit visit) {
    const bool timewise = std::string_view(root.name()) == "score-timewise";
    for (const pugi::xml_node& outer : root.children(timewise ? "measure" : "part"))
        for (const pugi::xml_node& inner : outer.children(timewise ? "part" : "measure"))
            for (const pugi::xml_node& note : inner.children("note")) visit(note);
}

// A timewise score turned partwise, as the format's own transformation does: each part of
// the first measure becomes a part holding its measures in turn, with their attributes;
// where a measure lacks a part, that part gets the measure empty, so measures stay aligned.
// `documentOrder`, where given, gets the numbers the notes have in the timewise document, in the order
// the partwise one holds them.
pugi::xml_node Partwise(const pugi::xml_node& timewise, pugi::xml_document& into, std::vector<long>* documentOrder = nullptr);

}  // namespace sim
