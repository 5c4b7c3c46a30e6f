#pragma once
// The module's byte helpers. The editor lays its records out little-endian whatever the
// machine we are built for; these read and write them byte by byte, which compilers fold
// into single moves. The DLL links no C runtime, so clearing and copying are here too.

#include <cstdint>

namespace regionflags::host {

inline uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t LoadI16(const uint8_t* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

inline void StoreU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void ClearBytes(uint8_t* bytes, int32_t count) {
    for (int32_t k = 0; k < count; ++k) bytes[k] = 0;
}

inline void CopyBytes(uint8_t* to, const uint8_t* from, int32_t count) {
    for (int32_t k = 0; k < count; ++k) to[k] = from[k];
}

inline bool AnyNonZero(const uint8_t* bytes, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (bytes[k] != 0) return true;
    return false;
}

}  // namespace regionflags::host
