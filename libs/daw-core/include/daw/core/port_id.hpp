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

namespace daw::core {

struct OutputPortTag {};
struct InputPortTag {};

template <typename Tag>
struct PortId {
    std::string value;

    // The main output, "main".
    [[nodiscard]] static PortId main()
        requires std::same_as<Tag, OutputPortTag>
    {
        return PortId{"main"};
    }

    // std::string compares its chars as unsigned bytes, so this order is byte-wise.
    friend auto operator<=>(const PortId&, const PortId&) = default;
};

using OutputPortId = PortId<OutputPortTag>;
using InputPortId = PortId<InputPortTag>;

} // namespace daw::core

template <typename Tag>
struct std::hash<daw::core::PortId<Tag>> {
    std::size_t operator()(const daw::core::PortId<Tag>& id) const noexcept {
        return std::hash<std::string_view>{}(id.value);
    }
};
