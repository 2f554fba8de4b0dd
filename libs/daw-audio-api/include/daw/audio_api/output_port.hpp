#pragma once
// Where a logical output port sounds: its binding to a physical device endpoint,
// the resolver interface the output stage asks, and `OutputPortTable`, the
// standard resolver (an ordered map keyed by port id, byte-wise). Built on a
// control thread; lookups do not allocate. A port that resolves to nothing, or
// whose endpoint does not fit its layout, is unrouted (none), never an error.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/port_id.hpp"

namespace daw::audio_api {

using core::OutputPortId;

// A physical output: one channel, or a stereo pair. Ordered by kind, then channels.
struct PhysicalOutputEndpoint {
    static constexpr std::uint16_t kChannel = 0;
    static constexpr std::uint16_t kStereoPair = 1;

    std::uint16_t kind = kChannel;
    std::uint16_t first = 0;  // the channel, or the left channel of the pair
    std::uint16_t second = 0; // the right channel of the pair; 0 for one channel

    [[nodiscard]] static constexpr PhysicalOutputEndpoint channel(std::uint16_t channel) noexcept {
        return {kChannel, channel, 0};
    }
    [[nodiscard]] static constexpr PhysicalOutputEndpoint stereo_pair(std::uint16_t left, std::uint16_t right) noexcept {
        return {kStereoPair, left, right};
    }
    friend constexpr auto operator<=>(const PhysicalOutputEndpoint&, const PhysicalOutputEndpoint&) = default;
};

// The channel layout of a logical port; only mono and stereo ports reach an endpoint.
struct AudioPortLayout {
    enum class Kind : std::uint8_t { Mono = 0, Stereo = 1, Discrete = 2 };
    Kind kind = Kind::Stereo;
    std::uint16_t channels = 0; // Discrete only

    friend bool operator==(const AudioPortLayout&, const AudioPortLayout&) = default;
};

struct OutputPortBinding {
    OutputPortId port_id;
    std::string display_name;
    AudioPortLayout layout;
    PhysicalOutputEndpoint endpoint;
    bool fold_to_mono = false; // a stereo port folded onto one physical channel

    friend bool operator==(const OutputPortBinding&, const OutputPortBinding&) = default;
};

class OutputPortResolver {
public:
    virtual ~OutputPortResolver() = default;

    // The port's binding, or none; valid while the resolver lives unchanged.
    [[nodiscard]] virtual const OutputPortBinding* resolve(const OutputPortId& port) const = 0;

    // The endpoint of a binding found under exactly its own id whose endpoint
    // fits its layout: a stereo port folded to mono needs one channel; otherwise
    // a mono port needs one channel and a stereo port a pair.
    [[nodiscard]] virtual std::optional<PhysicalOutputEndpoint> resolve_endpoint(const OutputPortId& port) const;
};

class OutputPortTable final : public OutputPortResolver {
public:
    OutputPortTable() = default;
    // Keys each binding by a copy of its own id; of two with one id the later wins.
    [[nodiscard]] static OutputPortTable from_bindings(const std::vector<OutputPortBinding>& bindings);
    // Takes a map as built elsewhere, keys as given.
    explicit OutputPortTable(std::map<OutputPortId, OutputPortBinding> bindings) : bindings_(std::move(bindings)) {}

    [[nodiscard]] const OutputPortBinding* resolve(const OutputPortId& port) const override;
    [[nodiscard]] const std::map<OutputPortId, OutputPortBinding>& bindings() const noexcept { return bindings_; }

    friend bool operator==(const OutputPortTable& a, const OutputPortTable& b) { return a.bindings_ == b.bindings_; }

private:
    std::map<OutputPortId, OutputPortBinding> bindings_;
};

} // namespace daw::audio_api
