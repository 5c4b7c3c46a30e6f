#pragma once
// A run's flags carried back to the MusicXML document the score was read from: each <note>
// element's state after the run, the document with the changed notes coloured, the score
// engraved with every note coloured by its flags, and its playback without the silent notes.
//
// A note's state is its own note's flags; a rest's (an entry without notes) is its entry's.
// A note is changed when the run changed that flag word.

#include <climits>
#include <string>
#include <vector>

#include "editor/score.h"
#include "editor/standin_editor.h"
#include "sim/input/note_place.h"

namespace sim {

// The measures engraved and played, counted from 1: a region's with one either side, or all.
struct MeasureSpan {
    int first = 1;
    int last = INT_MAX;
};

struct NoteState {
    bool placed = false;  // in the score at all
    bool rest = false;
    bool noPlayback = false;
    bool noSpacing = false;
    bool changed = false;
    bool inRegion = false;
    int staff = 0;
    int measure = 0;
    int entry = -1;  // with staff, measure and layer: which notes sound together
    int layer = 0;
};

// In document order, as `places`. `region` null: nothing is selected.
std::vector<NoteState> NoteStates(const std::vector<NotePlace>& places, const standin::Score& before, const standin::Score& after,
                                  const standin::Selection* region);

// The document with each note's flags marked as the format offers (musicxml_flag_marks.h:
// dynamics="0" where it does not play, print-spacing="no" where it is not spaced, each mark
// taken away where the run cleared its flag) and each changed note's `color` attribute set
// to its new state's colour (kChangedColour where the run cleared its flags); every other
// byte as it was; `colours` false: no colour set. A document in another encoding than UTF-8
// is written again in its own encoding, every element, attribute and line break kept.
std::string MarkedMusicXml(const std::string& document, const std::vector<NoteState>& states, bool colours = true);

// The document as Verovio is to engrave it: every note with an id and its state's colour,
// cut to `span`.
std::string NotationDocument(const std::string& document, const std::vector<NoteState>& states, const MeasureSpan& span = {});
// The pages Verovio engraved from it as SVG pictures under a legend: each note in its state's
// colour, the changed ones ringed, the region shaded on its staves; `caption` heads the
// first. All pages joined into one picture, or `perPage` a picture each.
std::vector<std::string> NotationPictures(const std::vector<std::string>& pages, const std::vector<NoteState>& states,
                                          const std::string& caption, bool perPage);

// The document as Verovio is to play it, cut to `span`: a silent note played at nothing in
// its place (dynamics="0"; the other notes of its chord sound, nothing moves), a sounding
// note tied from a silent one struck anew.
std::string PlaybackDocument(const std::string& document, const std::vector<NoteState>& states, const MeasureSpan& span = {});

}  // namespace sim
