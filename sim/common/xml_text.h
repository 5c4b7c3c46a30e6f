#pragma once
// Text as it may stand in XML content or in a double-quoted attribute (the pictures, the
// validator's JUnit file), whatever its bytes: what XML cannot hold is written as "\xNN".

#include <string>

#include "sim/common/printable_text.h"

namespace sim {

inline std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : PrintableText(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace sim
