#pragma once
// A JSON document as text, whatever bytes its strings carry: what is not UTF-8 becomes
// U+FFFD instead of an exception.

#include <nlohmann/json.hpp>
#include <string>

namespace sim {

inline std::string JsonText(const nlohmann::json& json) {
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sim
