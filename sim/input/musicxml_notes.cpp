/*
 * Turns a timewise MusicXML score into a partwise one built inside a caller's document.
 * Optionally, it also records for each note of the result the number that note had in the timewise
 * document's own order, so notes can be matched back across both forms.
 */
#include "sim/input/musicxml_notes.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace sim {

pugi::xml_node Partwise(const pugi::xml_node& timewise, pugi::xml_document& into, std::vector<long>* documentOrder) {
    // Keyed by pugixml's internal node pointer, which names the same <note> in every walk below;
    // the value is its number in timewise order (measure, part, note).
    std::map<const void*, long> numbered;
    ForEachScoreNote(timewise, [&](const pugi::xml_node& note) {
        numbered.emplace(note.internal_object(), static_cast<long>(numbered.size()));
    });
    pugi::xml_node score = into.append_child("score-partwise");
    for (const pugi::xml_attribute& attribute : timewise.attributes()) score.append_copy(attribute);
    for (const pugi::xml_node& child : timewise.children())
        if (std::string(child.name()) != "measure") score.append_copy(child);
    // Parts are kept in the order their ids first appear in any measure, so a part that joins late
    // still gets its own part element.
    std::vector<std::pair<std::string, pugi::xml_node>> parts;
    for (const pugi::xml_node& measure : timewise.children("measure"))
        for (const pugi::xml_node& part : measure.children("part")) {
            const std::string id = part.attribute("id").value();
            if (std::none_of(parts.begin(), parts.end(), [&](const auto& known) { return known.first == id; })) {
                pugi::xml_node added = score.append_child("part");
                added.append_attribute("id") = id.c_str();
                parts.push_back({id, added});
            }
        }
    // Every part gets one measure per timewise measure; where that measure has no part with the
    // id, the lookup yields an empty node with no children, so the copy stays empty but aligned.
    for (const pugi::xml_node& measure : timewise.children("measure"))
        for (auto& [id, part] : parts) {
            pugi::xml_node into_measure = part.append_child("measure");
            for (const pugi::xml_attribute& attribute : measure.attributes()) into_measure.append_copy(attribute);
            const pugi::xml_node source = measure.find_child_by_attribute("part", "id", id.c_str());
            for (const pugi::xml_node& child : source.children()) into_measure.append_copy(child);
        }
    // With parts P1, P2 and two measures of one note each, the timewise numbers are P1m1=0,
    // P2m1=1, P1m2=2, P2m2=3, and documentOrder gets 0, 2, 1, 3.
    if (documentOrder != nullptr)
        for (auto& [id, part] : parts)
            for (const pugi::xml_node& measure : timewise.children("measure"))
                for (const pugi::xml_node& note : measure.find_child_by_attribute("part", "id", id.c_str()).children("note"))
                    documentOrder->push_back(numbered.at(note.internal_object()));
    return score;
}

}  // namespace sim
