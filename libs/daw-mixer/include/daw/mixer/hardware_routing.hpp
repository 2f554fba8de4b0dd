#pragma once
// Routes of folders, returns, tracks and the master to extra device outputs,
// compiled on a control thread into the buffers, endpoints and alignment lines
// the mixer renders into. A plan is swapped into the mixer whole; the previous
// one is freed by whoever installed the new one, off the audio thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/mixer/delay_line.hpp"
#include "daw/mixer/mixer_limits.hpp"
#include "daw/mixer/render_interfaces.hpp"

namespace daw::mixer {

struct LogicalOutputSource {
    enum class Kind : std::uint8_t { Master = 0, Track = 1, Folder = 2, Return = 3 };
    Kind kind = Kind::Master;
    std::string track_id;   // Track only
    std::uint8_t index = 0; // Folder and Return only

    static LogicalOutputSource master() { return {}; }
    static LogicalOutputSource track(std::string id) { return {Kind::Track, std::move(id), 0}; }
    static LogicalOutputSource folder(std::uint8_t i) { return {Kind::Folder, {}, i}; }
    static LogicalOutputSource return_bus(std::uint8_t i) { return {Kind::Return, {}, i}; }
    // "Master", "Track { track_id: \"x\" }", "Folder { folder_index: 2 }", "Return { return_index: 1 }".
    [[nodiscard]] std::string debug_text() const;
};

struct LogicalOutputRoute {
    LogicalOutputSource source;
    std::optional<OutputPortId> port;
};

using LogicalOutputRouting = std::vector<LogicalOutputRoute>;
using TrackInputSourceIdFn = std::function<AudioSourceId(const std::string&)>;

struct HardwareRoutingPlan {
    std::array<std::optional<std::size_t>, kFolderBusCount> folder_routes{};
    std::array<std::optional<std::size_t>, kReturnBusCount> return_routes{};
    std::optional<std::size_t> master_route;
    std::vector<std::vector<float>> output_buffers;
    std::vector<std::optional<PhysicalOutputEndpoint>> output_endpoints;
    std::vector<std::unique_ptr<DelayLine>> output_delays;
    std::unordered_map<std::string, std::size_t> track_routes_by_track_id;
    std::unordered_map<AudioSourceId, std::size_t> track_routes;

    static HardwareRoutingPlan compile_with_track_input_source_id_resolver(const LogicalOutputRouting& routing,
                                                                           const OutputPortResolver& ports,
                                                                           const TrackInputSourceIdFn& track_input);
    // The routed track ids and source ids, for the render-plan compiler.
    [[nodiscard]] audio_graph::HardwareRenderRouting render_routing() const;
};

} // namespace daw::mixer
