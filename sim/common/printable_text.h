#pragma once
// Text that came from outside (a plug-in's menu texts, paths, what a plug-in printed) as it
// may be printed anywhere: valid UTF-8 apart from control characters is kept, every other
// byte becomes "\xNN", so that a terminal, a JSON document and an XML file all take it.

#include <algorithm>
#include <cstdint>
#include <string>

namespace sim {

// The length of the UTF-8 sequence starting at `at`, or 0 where the bytes are not one.
inline size_t Utf8SequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t first = byte(at);
    size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    uint32_t code = length == 1 ? first : first & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;  // overlong, surrogate
    return length;
}

// Whether the UTF-8 sequence at `at` (of `length` bytes) is a control a terminal acts on:
// C0, DEL and C1, and the bidirectional controls that reorder what follows them on the line.
inline bool ControlAt(const std::string& text, size_t at, size_t length) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
    if (length == 1) return byte(0) < 0x20 || byte(0) == 0x7F;
    if (length == 2) return (byte(0) == 0xC2 && byte(1) < 0xA0) || (byte(0) == 0xD8 && byte(1) == 0x9C);  // C1, U+061C
    if (length != 3 || byte(0) != 0xE2) return false;
    const uint32_t code = 0x2000u | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    return code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// With `keepLineBreaks`, a text of several lines stays one: '\n' is kept.
inline std::string PrintableText(const std::string& text, bool keepLineBreaks = false) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceAt(text, at);
        const auto first = static_cast<uint8_t>(text[at]);
        if (keepLineBreaks && first == '\n') {
            out += '\n';
            ++at;
            continue;
        }
        if (length == 0 || ControlAt(text, at, length)) {
            static const char kHex[] = "0123456789ABCDEF";
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
                const auto byte = static_cast<uint8_t>(text[at + k]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
            at += std::max<size_t>(length, 1);
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

}  // namespace sim
