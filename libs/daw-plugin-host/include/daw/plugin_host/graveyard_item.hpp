#pragma once
// An object the audio thread retired, on its way to be released elsewhere:
// moved into the reclaim ring without allocation, then released by the engine
// thread at once (`reclaim_on_control_thread`) or, when
// `needs_main_thread_reclaim` says so, by the main-thread retirement queue one
// `reclaim_step` per turn. Nothing here may run on the audio thread except
// construction and moves; plug-in errors during teardown are ignored.

#include <cstdint>
#include <memory>
#include <variant>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_api/midi_event_block.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/mixer/capture_ring.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_host/project_runtime_replacement.hpp"
#include "daw/transport/process_timeline.hpp"

namespace daw::plugin_host {

// Scheduled MIDI travels boxed, so the instrument node's pending slot can be
// exchanged atomically and a block changes hands without copying.
using MidiBlockBox = std::unique_ptr<audio_api::MidiEventBlock>;

class GraveyardItem {
public:
    enum class Kind : std::uint8_t {
        MidiBlock = 0,
        PluginInstance = 1,
        CaptureTapWriter = 2,
        AudioSource = 3,
        ClipGainShape = 4,
        HardwareRoutingPlan = 5,
        RenderPlan = 6,
        ProjectRuntime = 7,
        ProcessTimeline = 8,
        TrackSignalPath = 9,
    };

    // Alternatives in `Kind` order.
    using Payload = std::variant<MidiBlockBox, std::unique_ptr<plugin_api::PluginInstance>,
                                 std::unique_ptr<mixer::CaptureRingWriter>, std::unique_ptr<audio_api::AudioSource>,
                                 audio_graph::SourceGainShape, mixer::HardwareRoutingPlan,
                                 audio_graph::CompiledMixerGraph, std::unique_ptr<ProjectRuntimeReplacement>,
                                 transport::ProcessTimeline, mixer::RetiredTrackSignalPath>;

    // Any thread, the audio thread included: only moves.
    explicit GraveyardItem(Payload payload) noexcept : payload_(std::move(payload)) {}
    GraveyardItem(GraveyardItem&&) noexcept = default;
    GraveyardItem& operator=(GraveyardItem&&) noexcept = default;
    GraveyardItem(const GraveyardItem&) = delete;
    GraveyardItem& operator=(const GraveyardItem&) = delete;
    ~GraveyardItem() = default;

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
    [[nodiscard]] Payload& payload() noexcept { return payload_; }

    // Whether the item must be released on the main thread: plug-in instances,
    // replaced project runtimes and track signal paths always, audio sources
    // when they say so.
    [[nodiscard]] bool needs_main_thread_reclaim() const noexcept;

    // One step of the teardown (engine or main thread); true while more remain.
    // A replaced runtime takes one step per instrument node, one per 16 of
    // its sources with their effect chains (the bus chains with the last of
    // them) and a last one that reports completion.
    bool reclaim_step();

    // Every step, then the item is destroyed (engine or main thread).
    void reclaim_on_control_thread() &&;

private:
    Payload payload_;
};

static_assert(std::is_nothrow_move_constructible_v<GraveyardItem>,
              "retired objects move through the reclaim ring on the audio thread");

} // namespace daw::plugin_host
