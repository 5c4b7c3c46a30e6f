#pragma once
// The notes a standard MIDI file strikes, read apart from what wrote it, for the tests to
// hold a playback to.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

// Note-ons of a standard MIDI file: (tick, key), and the ticks to the quarter note.
struct Midi {
    int ticksPerQuarter = 0;
    std::multiset<std::pair<long, int>> notes;
};

inline Midi ReadMidi(const std::string& bytes) {
    Midi midi;
    auto be = [&](size_t at, int width) {
        long value = 0;
        for (int k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(k)));
        return value;
    };
    EXPECT_EQ(bytes.substr(0, 4), "MThd");
    midi.ticksPerQuarter = static_cast<int>(be(12, 2));
    for (size_t at = 14; at + 8 <= bytes.size();) {
        EXPECT_EQ(bytes.substr(at, 4), "MTrk");
        const size_t end = at + 8 + static_cast<size_t>(be(at + 4, 4));
        long tick = 0;
        unsigned char status = 0;
        auto byte = [&] { return static_cast<unsigned char>(bytes.at(at++)); };
        auto quantity = [&] {
            long value = 0;
            for (unsigned char b = 0x80; b & 0x80;) value = value << 7 | ((b = byte()) & 0x7F);
            return value;
        };
        for (at += 8; at < end;) {
            tick += quantity();
            if (static_cast<unsigned char>(bytes.at(at)) & 0x80) status = byte();
            if (status == 0xFF) {
                byte();
                at += static_cast<size_t>(quantity());
            } else if (status == 0xF0 || status == 0xF7) {
                at += static_cast<size_t>(quantity());
            } else if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) {
                byte();
            } else {
                const int key = byte(), velocity = byte();
                if ((status & 0xF0) == 0x90 && velocity > 0) midi.notes.insert({tick, key});
            }
        }
    }
    return midi;
}

