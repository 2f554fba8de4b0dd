#pragma once
// Reading a document's counts and versions: a JSON integer from 0 up, or nothing.

#include "daw/core/json_error.hpp"

#include <cstdint>
#include <optional>

namespace korvanel::persistence {

inline std::optional<std::uint64_t> non_negative_integer(const daw::core::json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

} // namespace korvanel::persistence
