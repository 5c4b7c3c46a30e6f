#pragma once
// Text that came from outside (a plug-in's menu texts, paths, what a plug-in printed) as it
// may be printed anywhere: valid UTF-8 apart from control characters is kept, every other
// byte becomes "\xNN", so that a terminal, a JSON document and an XML file all take it.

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
        if (length == 0 || first < 0x20 || first == 0x7F || (length == 2 && first == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0)) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[first >> 4];
            out += kHex[first & 0xF];
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

}  // namespace sim
