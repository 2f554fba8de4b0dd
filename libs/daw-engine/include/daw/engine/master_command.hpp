#pragma once
// Every change to the running audio graph as one value: transport moves,
// sources, plug-in slots, MIDI blocks for instrument nodes, strip controls,
// sends, folders, inputs, meters, taps, the whole-project swap and the hardware
// routing. Built on a control thread and moved, whole, through the command
// ring to the audio thread, which applies it between blocks (see
// `apply_master_command`). Alternatives are numbered 0 to 56 in declaration
// order; `tag()` gives the number. A command that never reaches the audio
// thread has its plug-ins destroyed with `destroy_owned_plugins_on_control_thread`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/core/plugin_slot_kind.hpp"
#include "daw/core/source_id.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/mixer/capture_ring.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "daw/mixer/meter.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/mixer/output_tap.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_host/graveyard_item.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"
#include "daw/plugin_host/project_runtime_replacement.hpp"
#include "daw/transport/process_timeline.hpp"

namespace daw::engine {

using audio_graph::GraphInput;
using audio_graph::RenderSend;
using audio_graph::SourceGainShape;
using core::AudioSourceId;
using mixer::AudioSourceUpdate;
using plugin_host::MidiBlockBox;
using plugin_host::PluginInstrumentNode;
using plugin_host::ProjectRuntimeReplacement;

// Where a clip source sits on the timeline, in samples. The offset is the
// source frame playing at `start`; a negative one starts the audio later.
struct ClipPlacement {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::int64_t source_offset = 0;
};

struct MasterCommand {
    struct TransportPlay { std::uint64_t position = 0; };
    struct TransportPause {};
    struct TransportStop {};
    struct TransportSeek { std::uint64_t position = 0; };
    struct SetMasterGain { float linear_gain = 1.0f; };
    struct AddSource { AudioSourceId id; std::unique_ptr<audio_api::AudioSource> source; };
    struct RegisterSourceTrack { AudioSourceId id; std::string track_id; };
    struct UnregisterSourceTrack { AudioSourceId id; };
    struct RemoveSource { AudioSourceId id; };
    struct RemoveTrackSignalPath { AudioSourceId id; };
    // A new gain shape when one is given, otherwise the placement.
    struct UpdateClipSource {
        AudioSourceId id;
        std::optional<SourceGainShape> gain_shape;
        ClipPlacement placement{};
    };
    struct AddClipSource { AudioSourceId id; std::unique_ptr<audio_api::AudioSource> source; };
    // `metronome` is built from the other fields by `QueuedMasterCommand::prepare`,
    // on the sender, so the audio thread only swaps it in.
    struct ConfigureMetronome {
        bool enabled = false;
        std::uint32_t beats_per_bar = 4;
        float bpm = 120.0f;
        bool accent = true;
        MetronomeClickList clicks{};
        std::unique_ptr<Metronome> metronome{};
    };
    // `metronome` (disabled, at the new rate) is built by `QueuedMasterCommand::prepare`.
    struct SetSampleRate {
        std::uint32_t sample_rate = 0;
        std::unique_ptr<Metronome> metronome{};
    };
    struct AddInstrumentSource {
        AudioSourceId id;
        std::unique_ptr<PluginInstrumentNode> node;
        std::vector<std::string> track_ids{};
    };
    struct AppendPluginSlot {
        std::uint8_t expected_midi_processor_count = 0;
        bool effect_chain = false;
        AudioSourceId target;
        std::unique_ptr<plugin_api::PluginInstance> instance;
        // An effect slot's counter: the sender's, which watches it, or one made
        // by `QueuedMasterCommand::prepare`.
        plugin_api::PanicCounterHandle panic_counter{};
    };
    struct AppendMissingMidiProcessor {
        std::uint8_t expected_midi_processor_count = 0;
        bool effect_chain = false;
        AudioSourceId target;
    };
    struct RemovePluginSlot {
        core::PluginSlotKind slot;
        AudioSourceId target;
        // The removed effect slot's counter, released with the spent command.
        plugin_api::PanicCounterHandle released_panic_counter{};
    };
    struct SubmitInstrumentMidiBlock { AudioSourceId id; MidiBlockBox block; };
    struct ReplaceInstrumentMidiBlock { AudioSourceId id; MidiBlockBox block; };
    struct EnqueueLiveMidiBlock { AudioSourceId id; MidiBlockBox block; };
    struct AdvanceMidiEpoch { std::uint64_t epoch = 0; };
    struct SetProcessTimeline { transport::ProcessTimeline timeline; };
    struct SetPluginBypassed { bool bypassed = false; core::PluginSlotKind slot; AudioSourceId target; };
    // The latency an insert's plug-in reports now: the effect chain's slot and
    // the plan's delay compensation follow it.
    struct SetEffectLatency { std::uint32_t latency_samples = 0; std::uint8_t slot = 0; AudioSourceId target; };
    struct SetPluginParameter {
        core::PluginSlotKind slot;
        std::uint32_t parameter_id = 0;
        float normalized_value = 0.0f;
        std::uint32_t sample_offset = 0;
        AudioSourceId target;
    };
    struct ReorderPluginSlots { bool effect_chain = false; AudioSourceId target; std::vector<std::uint8_t> permutation; };
    struct SetTrackGainDbAt { float gain_db = 0.0f; std::uint32_t sample_offset = 0; AudioSourceId id; };
    struct SetTrackPanAt { float pan = 0.0f; std::uint32_t sample_offset = 0; AudioSourceId id; };
    struct SetTrackOwnerGainDbAt { float gain_db = 0.0f; std::uint32_t sample_offset = 0; std::string track_id; };
    struct SetTrackOwnerPanAt { float pan = 0.0f; std::uint32_t sample_offset = 0; std::string track_id; };
    struct SetTrackOwnerMute { bool muted = false; std::string track_id; };
    struct SetTrackOwnerSolo { bool soloed = false; std::string track_id; };
    struct SetTrackMute { bool muted = false; AudioSourceId id; };
    struct SetTrackSolo { bool soloed = false; AudioSourceId id; };
    struct SetTrackSend { AudioSourceId id; std::optional<RenderSend> send; };
    struct SetTrackSends { AudioSourceId id; std::vector<RenderSend> sends; };
    struct SetSourceFolder { std::optional<std::uint8_t> folder; AudioSourceId id; };
    struct SetFolderParent { std::uint8_t folder = 0; std::optional<std::uint8_t> parent; };
    struct SetTrackInput { AudioSourceId id; GraphInput input; AudioSourceUpdate update; };
    struct SetPluginAudioInput { AudioSourceId id; GraphInput input; AudioSourceUpdate update; };
    struct RegisterSourceMeter { AudioSourceId id; std::shared_ptr<mixer::Meter> meter; };
    struct UnregisterSourceMeter { AudioSourceId id; };
    struct SetMasterMeter { std::shared_ptr<mixer::Meter> meter; };
    struct RegisterTrackOutputTap { AudioSourceId id; std::shared_ptr<mixer::TrackOutputTap> tap; };
    struct RegisterCaptureTap { AudioSourceId id; std::unique_ptr<mixer::CaptureRingWriter> writer; };
    struct RemoveCaptureTap { AudioSourceId id; };
    struct RegisterReturnOutputTap { std::uint8_t return_index = 0; std::shared_ptr<mixer::ReturnOutputTap> tap; };
    struct ReleaseUnreferencedTaps {};
    struct ReplaceProjectRuntime { std::unique_ptr<ProjectRuntimeReplacement> replacement; };
    struct InstallHardwareRouting { mixer::HardwareRoutingPlan plan; };
    // One strip control or routing change for several sources in one entry:
    // applied to each id in list order as the one-source command would be,
    // so a track's every source changes in the same block.
    struct SetSourcesGainDbAt { float gain_db = 0.0f; std::uint32_t sample_offset = 0; std::vector<AudioSourceId> ids; };
    struct SetSourcesPanAt { float pan = 0.0f; std::uint32_t sample_offset = 0; std::vector<AudioSourceId> ids; };
    struct SetSourcesMute { bool muted = false; std::vector<AudioSourceId> ids; };
    struct SetSourcesSolo { bool soloed = false; std::vector<AudioSourceId> ids; };
    struct SetSourcesSends { std::vector<AudioSourceId> ids; std::vector<RenderSend> sends; };
    struct SetSourcesFolder { std::optional<std::uint8_t> folder; std::vector<AudioSourceId> ids; };
    // Automation sent ahead of the audio thread: the audio thread keeps it and
    // applies each change in the block that holds its schedule position (the
    // timeline sample run on through the loop wraps), at that sample's frame (the frame offset a change carries is ignored); a change
    // whose sample has passed goes at the start of the next block. Changes in
    // sample order. A transport jump (play, stop, seek) or a new MIDI epoch
    // drops what is kept.
    using AutomationChange =
        std::variant<SetPluginParameter, SetTrackGainDbAt, SetTrackPanAt, SetTrackOwnerGainDbAt, SetTrackOwnerPanAt>;
    struct TimedAutomationChange { std::uint64_t sample = 0; AutomationChange change; };
    struct ScheduleAutomation { std::vector<TimedAutomationChange> changes; };
    // A new schedule took over the node's MIDI (a project edit while playing):
    // `held` lists as note-ons the keys whose note-offs it still brings; the
    // node releases the other scheduled notes it sounds (a block of an older
    // epoch than the current one does nothing). The block is retired.
    struct SettleInstrumentNotes { AudioSourceId id; MidiBlockBox held; };

    using Variant = std::variant<
        TransportPlay, TransportPause, TransportStop, TransportSeek, SetMasterGain, AddSource, RegisterSourceTrack,
        UnregisterSourceTrack, RemoveSource, RemoveTrackSignalPath, UpdateClipSource, AddClipSource,
        ConfigureMetronome, SetSampleRate, AddInstrumentSource, AppendPluginSlot, AppendMissingMidiProcessor,
        RemovePluginSlot, SubmitInstrumentMidiBlock, ReplaceInstrumentMidiBlock, EnqueueLiveMidiBlock,
        AdvanceMidiEpoch, SetProcessTimeline, SetPluginBypassed, SetPluginParameter, ReorderPluginSlots,
        SetTrackGainDbAt, SetTrackPanAt, SetTrackOwnerGainDbAt, SetTrackOwnerPanAt, SetTrackOwnerMute,
        SetTrackOwnerSolo, SetTrackMute, SetTrackSolo, SetTrackSend, SetTrackSends, SetSourceFolder,
        SetFolderParent, SetTrackInput, SetPluginAudioInput, RegisterSourceMeter, UnregisterSourceMeter,
        SetMasterMeter, RegisterTrackOutputTap, RegisterCaptureTap, RemoveCaptureTap, RegisterReturnOutputTap,
        ReleaseUnreferencedTaps, ReplaceProjectRuntime, InstallHardwareRouting, SetSourcesGainDbAt,
        SetSourcesPanAt, SetSourcesMute, SetSourcesSolo, SetSourcesSends, SetSourcesFolder, ScheduleAutomation,
        SetEffectLatency, SettleInstrumentNotes>;

    static constexpr std::size_t kVariantCount = 59;
    static_assert(std::variant_size_v<Variant> == kVariantCount);

    Variant value;

    template <typename Alternative>
        requires std::is_constructible_v<Variant, Alternative&&>
    MasterCommand(Alternative&& alternative) // NOLINT: every alternative is a command
        : value(std::forward<Alternative>(alternative)) {}

    // Defined in master_command.cpp: the moves and the destruction visit all 59
    // alternatives, and each unit that moves a command would compile them again.
    MasterCommand(MasterCommand&&) noexcept;
    MasterCommand& operator=(MasterCommand&&) noexcept;
    ~MasterCommand();

    [[nodiscard]] std::size_t tag() const noexcept { return value.index(); }

    // Control thread: destroys the plug-ins this command owns, for a command
    // that will never reach the audio thread. The command is then dropped by
    // the caller as usual.
    void destroy_owned_plugins_on_control_thread();
};

static_assert(std::is_nothrow_move_constructible_v<MasterCommand>,
              "commands move through the command ring on the audio thread");

// The commands of the transport mirror (tags 0 to 3, 21 and 22). They carry no
// plan, so they bypass the render-plan compiler and may take the ring slots
// kept free for them.
using TransportCommand =
    std::variant<MasterCommand::TransportPlay, MasterCommand::TransportPause, MasterCommand::TransportStop,
                 MasterCommand::TransportSeek, MasterCommand::AdvanceMidiEpoch, MasterCommand::SetProcessTimeline>;

// The same command as a master command (moves only).
[[nodiscard]] MasterCommand to_master_command(TransportCommand command) noexcept;

} // namespace daw::engine
