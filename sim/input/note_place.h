#pragma once
// A MusicXML <note>'s place in the score read from it (a JSON or generated score has none).

namespace sim {

// Where one <note> of the document went in the score read from it.
struct NotePlace {
    int staff = 0;  // 0: the note is not in the score (a staff below 1, a chord's 13th note)
    int measure = 0;
    int layer = 0;
    int entry = 0;  // in its frame
    int slot = -1;  // its note in that entry; -1 for a rest, which is an entry without notes
};

}  // namespace sim
