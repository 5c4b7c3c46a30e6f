#pragma once
// Where each note and rest of a MusicXML document sounds, read apart from quorla-sim's
// importer, for the tests to hold it to: staff (parts' staves one after another), measure
// (counted), position (onsets at 1024 to the quarter, divisions carried over, backup and
// forward, chord notes at the onset of the note before them, grace notes at the onset of
// the note they precede), time from the start of the score, and whether it rests.

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <vector>

struct DocumentNote {
    pugi::xml_node node;
    int staff;
    int measure;
    int32_t position;
    double quarters;  // from the start of the score, each measure as long as its longest voice
    bool rest;
};

// Part by part, each part's notes in the order the document gives them.
std::vector<DocumentNote> NotesInDocument(const pugi::xml_document& document);

// The document's text, the score inside where the file is compressed.
std::string DocumentText(const std::string& path);

// A note's MIDI key (C4 = 60); -1 for a rest or an unpitched note.
int MidiKey(const pugi::xml_node& note);
