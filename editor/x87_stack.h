#pragma once
// What a call left on the x87 unit's register stack, read from the tag word of the unit's
// saved environment (two bits a register, 11 for empty). Every entry point answers in
// integer registers, so after any of them the stack must be empty.

#include <cstdint>
#include <string>

namespace standin {

// "the x87 register stack left holding 2 values", or empty when every register is.
inline std::string X87StackLeft(uint32_t tagWord) {
    int held = 0;
    for (int k = 0; k < 8; ++k) held += ((tagWord >> (2 * k)) & 3) != 3;
    if (held == 0) return "";
    return "the x87 register stack left holding " + std::to_string(held) + " value" + (held == 1 ? "" : "s");
}

}  // namespace standin
