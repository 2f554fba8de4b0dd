#pragma once
// Text identifiers of the logical output and input ports. Compared and ordered
// byte-wise (an output port id is the key of the ordered output port table);
// written in JSON as plain strings. Plain values: any thread.

#include <compare>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

namespace daw::core {

struct OutputPortTag {};
struct InputPortTag {};

template <typename Kind>
struct PortId {
    std::string value;

    // The main output, "main".
    [[nodiscard]] static PortId main()
        requires std::same_as<Kind, OutputPortTag>
    {
        return PortId{"main"};
    }

    // std::string compares its chars as unsigned bytes, so this order is byte-wise.
    friend auto operator<=>(const PortId&, const PortId&) = default;
};

using OutputPortId = PortId<OutputPortTag>;
using InputPortId = PortId<InputPortTag>;

// JSON: a plain string.
template <typename Kind>
[[nodiscard]] json::ReadResult<PortId<Kind>> read_json(json::Tag<PortId<Kind>>, const json::Value& value,
                                                       const json::ReadContext&) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return PortId<Kind>{std::move(*text)};
}

template <typename Kind>
void write_json(json::JsonWriter& writer, const PortId<Kind>& id) {
    writer.string(id.value);
}

} // namespace daw::core

template <typename Kind>
struct std::hash<daw::core::PortId<Kind>> {
    std::size_t operator()(const daw::core::PortId<Kind>& id) const noexcept {
        return std::hash<std::string_view>{}(id.value);
    }
};
