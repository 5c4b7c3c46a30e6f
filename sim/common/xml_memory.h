#pragma once
// pugixml answers a lack of memory by leaving a node or attribute out, silently: a picture
// or a document made then would be written as if whole. Its allocations come here, and a
// failed one is remembered, so that whatever was made meanwhile is thrown away as a lack
// of memory (std::bad_alloc) instead.

#include <atomic>
#include <cstdlib>
#include <new>
#include <pugixml.hpp>

namespace sim {

inline std::atomic<bool> gXmlLackedMemory{false};

inline void* XmlAllocate(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) gXmlLackedMemory = true;
    return block;
}

// Before XML is made or read (each time: it costs two pointers' stores).
inline void WatchXmlMemory() { pugi::set_memory_management_functions(XmlAllocate, std::free); }

// Throws std::bad_alloc where an XML allocation failed since the last call.
inline void ThrowIfXmlLackedMemory() {
    if (gXmlLackedMemory.exchange(false)) throw std::bad_alloc();
}

}  // namespace sim
