#pragma once
// The mixer: owns every source with its strip, meter, declick state, delay
// line, insert chain, sends and taps, the 16 folder buses, the 16 return buses,
// the master bus, the extra hardware outputs and the installed render plan, and
// renders one interleaved stereo block at a time.
// Threads: one owner at a time and no locks. The control thread builds it; then
// the audio thread (or an offline render thread) alone renders it and applies
// control operations between blocks. `render_realtime_transport` and the other
// `noexcept` render entries never allocate, free, lock (beyond uncontended tap
// try-locks) or wait. Nothing here reports errors: unknown ids change nothing,
// an invalid block (rate 0, more than 8192 samples) renders silence.
// Structural changes (new entries, chains, bus buffers, send lists) between
// blocks allocate nothing and free nothing while a real-time `Reserve`, built on
// a control thread, is installed with `swap_reserve`: they take its prepared
// pieces and park whatever they let go of in it, to be freed once it is swapped
// back out and released off the audio thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/mixer/capture_ring.hpp"
#include "daw/mixer/channel_strip.hpp"
#include "daw/mixer/delay_line.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "daw/mixer/meter.hpp"
#include "daw/mixer/mixer_limits.hpp"
#include "daw/mixer/output_tap.hpp"
#include "daw/mixer/render_interfaces.hpp"
#include "daw/mixer/render_plan_compiler.hpp"
#include "daw/mixer/source_declick.hpp"

namespace daw::mixer {

using audio_graph::CompiledMixerGraph;
using audio_graph::GraphInput;
using audio_graph::RenderSend;

enum class TransportPhase : std::uint8_t { Playing = 0, Stopping = 1, Stopped = 2 };

struct AutomationEvent {
    static constexpr std::uint32_t kGainDb = 0;
    static constexpr std::uint32_t kPan = 1;
    std::uint32_t kind = kGainDb;
    float value = 0.0f;
    AudioSourceId source_id;
    std::uint32_t offset = 0;
};

// What a track-input command does with the input source.
struct AudioSourceUpdate {
    enum class Kind : std::uint8_t { Keep = 0, Replace = 1, Clear = 2 };
    Kind kind = Kind::Keep;
    std::unique_ptr<AudioSource> source; // Replace only

    static AudioSourceUpdate keep() { return {}; }
    static AudioSourceUpdate clear() { return {Kind::Clear, nullptr}; }
    static AudioSourceUpdate replace(std::unique_ptr<AudioSource> source) { return {Kind::Replace, std::move(source)}; }
};

// What removing a track's bus hands back for release off the audio thread.
struct RetiredTrackSignalPath {
    std::unique_ptr<AudioSource> source;
    std::unique_ptr<PluginEffectChainProcessor> effect_chain;
    std::optional<std::vector<float>> bus_buffer;

    // Control thread: lets the source release its objects, then tears the chain's plug-ins down.
    void destroy_plugins();
};

class Mixer {
private:
    // Everything the mixer keeps under one id; a field that is absent is absent
    // from the corresponding table of the model (sources, strips, meters, ...).
    // What the render cycle reads comes first, up to `track`, so the lines it
    // prefetches for an entry are few and hold nothing else.
    struct SourceEntry {
        std::unique_ptr<AudioSource> source;
        std::optional<SourceDeclickState> declick;
        std::optional<ChannelStripState> strip;
        std::shared_ptr<Meter> meter;
        std::vector<RenderSend> sends; // empty: no send list
        std::unique_ptr<PluginEffectChainProcessor> chain;
        std::optional<std::vector<float>> bus_buffer;
        // The block whose sources `bus_buffer` holds; any other value means the
        // bus is silent in the current block (it is filled on first use).
        std::uint64_t bus_block = 0;
        std::optional<std::uint8_t> folder;
        std::shared_ptr<TrackOutputTap> track_tap;
        std::unique_ptr<CaptureRingWriter> capture;
        std::unique_ptr<DelayLine> delay_line;
        std::optional<std::string> track;
        std::optional<GraphInput> track_input;
        std::optional<GraphInput> plugin_input;
        std::optional<std::uint32_t> source_latency;
        std::optional<std::uint32_t> folder_path_latency;

        [[nodiscard]] bool empty() const noexcept;
    };

    using EntryMap = std::unordered_map<AudioSourceId, SourceEntry>;
    using InstrumentTrackMap = std::unordered_map<std::string, AudioSourceId>;

    // The entries of a plan entry's source and track bus owner (null when absent).
    struct EntryLookup {
        SourceEntry* source = nullptr;
        SourceEntry* owner = nullptr;
    };

public:
    // How full the two id maps are; the control side keeps room ahead of them.
    struct Shape {
        std::size_t entries = 0;
        std::size_t entry_capacity = 0;
        std::size_t instrument_tracks = 0;
        std::size_t instrument_track_capacity = 0;
    };
    // Entries a handed-over mixer can take without growing its maps: room for a
    // full command ring of the largest structural commands, twice.
    static constexpr std::size_t kRealtimeHeadroom = 384;

    // What a structural command may need, for `Reserve::build`.
    struct ReserveNeeds {
        std::size_t entries = 0;
        std::vector<std::string> instrument_tracks{};
        std::size_t chains = 0;
        std::size_t bus_buffers = 0;
        std::size_t send_lists = 0;
        std::size_t send_list_length = 0;
        std::size_t released = 8; // places for what the mixer lets go of
        // Larger maps to move every entry into when these exceed the mixer's (0: none).
        std::size_t entry_capacity = 0;
        std::size_t instrument_track_capacity = 0;
    };

    // Prepared pieces and parked releases (see the header's contract). A
    // default-constructed reserve is not real-time: without one the mixer
    // allocates and frees as usual.
    class Reserve {
    public:
        Reserve() = default;
        // Control thread.
        [[nodiscard]] static Reserve build(const ReserveNeeds& needs);
        [[nodiscard]] bool realtime() const noexcept { return realtime_; }
        // The mixer's shape when this reserve was swapped out of it.
        [[nodiscard]] const Shape& shape_after() const noexcept { return shape_after_; }
        [[nodiscard]] std::size_t released_count() const noexcept { return released_.size(); }

    private:
        friend class Mixer;
        using Released = std::variant<EntryMap::node_type, InstrumentTrackMap::node_type, std::string,
                                      std::shared_ptr<OutputTap>,
                                      std::unique_ptr<DelayLine>, std::vector<RenderSend>, std::shared_ptr<Meter>>;

        // Parks `object` when there is room; answers whether it did.
        template <typename Object>
        bool park(Object&& object) noexcept {
            if (released_.size() >= released_.capacity()) return false;
            released_.emplace_back(std::in_place_type<std::decay_t<Object>>, std::forward<Object>(object));
            return true;
        }

        bool realtime_ = false;
        std::vector<EntryMap::node_type> entries_;
        std::vector<InstrumentTrackMap::node_type> instrument_tracks_;
        std::vector<std::unique_ptr<PluginEffectChainProcessor>> chains_;
        std::vector<std::vector<float>> bus_buffers_;
        std::vector<std::vector<RenderSend>> send_lists_;
        EntryMap larger_entries_;
        // Room for the resolved plan lookups matching `larger_entries_`.
        std::vector<EntryLookup> larger_resolved_;
        InstrumentTrackMap larger_instrument_tracks_;
        std::vector<Released> released_;
        Shape shape_after_;
    };

public:
    static Mixer with_track_input_source_id_resolver(TrackInputSourceIdFn track_input);
    static Mixer with_capacity_and_track_input_source_id_resolver(std::uint64_t capacity,
                                                                   TrackInputSourceIdFn track_input);
    Mixer(Mixer&&) noexcept = default;
    Mixer& operator=(Mixer&&) noexcept = default;
    ~Mixer();

    // From now on a track's strip (a track bus or input, a source bound to
    // its track) starts as the offline render's does for a track at 0 dB and
    // centred: under the track pan law, not at unity. The live engine's
    // mixers ask for it, so that a track no mixer command has touched sounds
    // as in its export; a bounce keeps the unity of a strip never set.
    void start_track_strips_centred() noexcept { track_strips_centred_ = true; }

    // ---- Render entries (owner thread; no allocation) ----
    void render_realtime_transport(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output,
                                   TransportPhase phase) noexcept;
    // Offline block: rebuilds the plan when the topology changed, then renders as Playing.
    void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output);
    void reset_transport_state() noexcept;
    // Between the two parts of a block split at a loop wrap: the part that
    // starts at `loop_start` continues the one that ended at `loop_end`, so
    // no source crossfades there as it does after a jump.
    void continue_after_wrap(std::uint64_t loop_end, std::uint64_t loop_start) noexcept;
    void drain_live_inputs_only(std::uint64_t start_sample, std::uint32_t sample_rate,
                                std::uint64_t sample_count) noexcept;

    // ---- Plan ----
    // Swaps plans and returns the previous one. The first plan with latency gives
    // every source a delay line, taken from the reserve when one was provided;
    // the taps the plan no longer writes fall silent.
    CompiledMixerGraph install_render_plan(CompiledMixerGraph plan);
    // Hands the mixer delay lines built on a control thread; returns the previous reserve.
    DelayLineReserve swap_delay_line_reserve(DelayLineReserve reserve) noexcept;
    void install_compiled_folder_plan(std::span<const std::uint8_t> folder_order,
                                      std::span<const std::pair<std::uint8_t, std::uint32_t>> folder_latencies);
    [[nodiscard]] std::uint32_t folder_chain_latency_samples(std::uint8_t folder) const noexcept;
    void ensure_delay_lines_for_all_sources();
    void ensure_return_alignment_buffers();
    void prepare_realtime_state();
    // An effect slot's latency was set on its chain: the next offline block
    // compiles the plan again with it.
    void effect_latency_changed() noexcept { plan_dirty_ = true; }
    // Installs `reserve` for the structural changes that follow and answers
    // the previous one, its shape recorded (owner thread, no allocation; a
    // larger map the new reserve carries takes every entry at once).
    Reserve swap_reserve(Reserve reserve) noexcept;
    [[nodiscard]] Shape shape() const noexcept;
    // Control thread: grows both maps to `kRealtimeHeadroom` beyond their size.
    void ensure_realtime_headroom();
    [[nodiscard]] RenderPlanCompiler render_plan_compiler_snapshot() const;
    void set_timeline(ProcessTimeline timeline) noexcept { timeline_ = timeline; }
    [[nodiscard]] const ProcessTimeline& timeline() const noexcept { return timeline_; }
    // Lets the owner thread exchange timelines without copying (the old one is retired).
    [[nodiscard]] ProcessTimeline& timeline_mut() noexcept { return timeline_; }

    // ---- Hardware outputs ----
    HardwareRoutingPlan install_hardware_routing(HardwareRoutingPlan plan) noexcept;
    void configure_hardware_output_routes(const LogicalOutputRouting& routing, const OutputPortResolver& ports);
    [[nodiscard]] std::optional<std::span<float>> hardware_output_mut(std::size_t route, std::size_t count) noexcept;
    [[nodiscard]] std::optional<PhysicalOutputEndpoint> hardware_output_endpoint(std::size_t route) const noexcept;
    // The output index the master is routed to by the installed routing, if any.
    [[nodiscard]] std::optional<std::size_t> master_hardware_route() const noexcept { return hardware_.master_route; }

    // ---- Sources and track signal paths ----
    std::unique_ptr<AudioSource> add_source(AudioSourceId id, std::unique_ptr<AudioSource> source);
    std::unique_ptr<AudioSource> remove_source(AudioSourceId id);
    [[nodiscard]] AudioSource* get_source_mut(AudioSourceId id) noexcept;
    PluginEffectChainProcessor* source_chain_mut(AudioSourceId id) noexcept;
    void destroy_plugin_effect_chains();
    // A mixer taken out of service, released a bounded amount at a time (each
    // call one turn of the main thread's loop): destroys the plug-ins of up to
    // `budget` sources' effect chains and frees those sources with all they
    // hold; once none remain, destroys the bus chains' plug-ins too. Answers
    // whether sources remain. Never on the audio thread.
    bool release_retired_sources(std::size_t budget);
    void register_source_track(AudioSourceId id, std::string track_id);
    void unregister_source_track(AudioSourceId id);
    void register_instrument_source_track(std::string track_id, AudioSourceId id);
    void declare_track_signal_path(const std::string& track_id);
    std::optional<RetiredTrackSignalPath> remove_track_signal_path(AudioSourceId id);

    // ---- Meters and taps ----
    void register_source_meter(AudioSourceId id, std::shared_ptr<Meter> meter);
    void unregister_source_meter(AudioSourceId id);
    void register_track_output_tap(AudioSourceId id, std::shared_ptr<TrackOutputTap> tap);
    void register_return_output_tap(std::uint8_t index, std::shared_ptr<ReturnOutputTap> tap);
    std::pair<std::uint64_t, std::uint64_t> release_unreferenced_taps();
    std::unique_ptr<CaptureRingWriter> register_capture_tap(AudioSourceId id, std::unique_ptr<CaptureRingWriter> writer);
    std::unique_ptr<CaptureRingWriter> remove_capture_tap(AudioSourceId id);

    // ---- Strips, sends and automation ----
    void set_track_gain_db_at(AudioSourceId id, std::uint32_t offset, float gain_db) noexcept;
    void set_track_gain_db(AudioSourceId id, float gain_db) noexcept { set_track_gain_db_at(id, 0, gain_db); }
    void set_track_pan_at(AudioSourceId id, std::uint32_t offset, float pan) noexcept;
    void set_track_pan(AudioSourceId id, float pan) noexcept { set_track_pan_at(id, 0, pan); }
    void set_track_mute(AudioSourceId id, bool muted) noexcept;
    void set_track_solo(AudioSourceId id, bool soloed) noexcept;
    void set_track_owner_gain_db_at(const std::string& track_id, std::uint32_t offset, float gain_db) noexcept;
    void set_track_owner_pan_at(const std::string& track_id, std::uint32_t offset, float pan) noexcept;
    void set_track_owner_mute(const std::string& track_id, bool muted) noexcept;
    void set_track_owner_solo(const std::string& track_id, bool soloed) noexcept;
    void set_master_gain(float linear_gain) noexcept;
    void set_master_meter(std::shared_ptr<Meter> meter);
    void set_track_send(AudioSourceId id, std::optional<RenderSend> send);
    // An empty list removes the sends.
    void set_track_sends(AudioSourceId id, std::span<const RenderSend> sends);

    // ---- Folders and inputs ----
    void set_folder_parent(std::uint8_t folder, bool has_parent, std::uint8_t parent);
    void set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder);
    std::pair<std::unique_ptr<AudioSource>, std::unique_ptr<AudioSource>> set_track_input(AudioSourceId id,
                                                                                           GraphInput input,
                                                                                           AudioSourceUpdate change);
    std::unique_ptr<AudioSource> clear_track_input_source(AudioSourceId id, bool keep_binding);
    void set_plugin_audio_input_descriptor(AudioSourceId id, GraphInput input);
    [[nodiscard]] std::optional<AudioSourceId> resolve_upstream_track_source(const std::string& track_id) const;
    // The upstream relation the offline order is sorted with (no instrument fallback).
    [[nodiscard]] std::optional<AudioSourceId> topo_sort_with_extra_inputs(AudioSourceId id) const;

    // ---- Bus chains ----
    [[nodiscard]] PluginEffectChainProcessor& master_chain() noexcept { return *master_chain_; }
    [[nodiscard]] PluginEffectChainProcessor& return_chain(std::size_t index) noexcept { return *returns_[index].chain; }
    [[nodiscard]] PluginEffectChainProcessor& folder_chain(std::size_t index) noexcept { return *folders_[index].chain; }

    // ---- Inspection ----
    [[nodiscard]] std::optional<ChannelStripState> strip(AudioSourceId id) const;
    [[nodiscard]] bool any_solo() const noexcept { return any_solo_; }
    [[nodiscard]] bool order_dirty() const noexcept { return order_dirty_; }
    [[nodiscard]] bool plan_dirty() const noexcept { return plan_dirty_; }
    [[nodiscard]] const std::array<std::uint8_t, kFolderBusCount>& folder_order() const noexcept { return folder_order_; }
    [[nodiscard]] std::optional<std::uint8_t> folder_parent(std::size_t folder) const noexcept;
    [[nodiscard]] std::optional<std::uint8_t> source_folder(AudioSourceId id) const;
    [[nodiscard]] const CompiledMixerGraph& render_plan() const noexcept { return *render_plan_; }
    [[nodiscard]] bool has_delay_line(AudioSourceId id) const;
    [[nodiscard]] bool has_declick_state(AudioSourceId id) const;
    [[nodiscard]] std::optional<SourceDeclickState> declick_state(AudioSourceId id) const;
    [[nodiscard]] const std::vector<RenderSend>* sends_of(AudioSourceId id) const;
    [[nodiscard]] std::optional<GraphInput> track_input(AudioSourceId id) const;
    [[nodiscard]] std::optional<std::string> source_track(AudioSourceId id) const;
    [[nodiscard]] bool has_source_meter(AudioSourceId id) const;
    [[nodiscard]] bool has_track_output_tap(AudioSourceId id) const;
    [[nodiscard]] bool has_return_output_tap(std::size_t index) const noexcept;
    [[nodiscard]] bool has_track_bus_buffer(AudioSourceId id) const;
    [[nodiscard]] bool has_return_alignment() const noexcept { return static_cast<bool>(main_alignment_); }
    [[nodiscard]] std::size_t automation_queue_len() const noexcept { return automation_queue_.size(); }
    [[nodiscard]] std::uint32_t latency_floor_samples() const noexcept { return latency_floor_samples_; }
    [[nodiscard]] std::uint32_t max_source_latency() const noexcept { return max_source_latency_; }
    // Frames from the transport to the master output under the installed plan:
    // the compensation every source is delayed to, the return alignment and
    // the master's own effects. An offline render drops that many first frames.
    [[nodiscard]] std::uint64_t output_latency_frames() const noexcept;
    [[nodiscard]] std::size_t source_count() const noexcept { return source_count_; }

private:
    struct Bus {
        std::unique_ptr<PluginEffectChainProcessor> chain;
        ChannelStripState strip;
        std::vector<float> buffer;
        bool active = false;
        std::uint32_t chain_latency = 0;
    };

    struct ReturnBus : Bus {
        std::unique_ptr<DelayLine> alignment;
        std::uint32_t tail_frames = 0;
        std::shared_ptr<ReturnOutputTap> tap;
    };

    struct FolderBus : Bus {
        bool has_parent = false;
        std::uint8_t parent = 0;
    };

    struct QueuedAutomation {
        AutomationEvent event;
        std::uint32_t sequence = 0;
    };

    explicit Mixer(TrackInputSourceIdFn track_input);

    SourceEntry* find(AudioSourceId id) noexcept;
    const SourceEntry* find(AudioSourceId id) const noexcept;
    // The entry under `id`, created from the reserve when missing.
    SourceEntry& entry(AudioSourceId id);
    // Drops the entry when it holds nothing (parked while a reserve is installed).
    void prune(AudioSourceId id);
    // Lets go of `object`: parked in a real-time reserve, otherwise freed here.
    template <typename Object>
    void release(Object&& object) noexcept {
        static_assert(!std::is_lvalue_reference_v<Object>, "released objects are moved, never copied");
        if (!reserve_.park(std::forward<Object>(object))) std::decay_t<Object> dropped(std::forward<Object>(object));
    }
    [[nodiscard]] std::unique_ptr<PluginEffectChainProcessor> new_chain();
    [[nodiscard]] std::vector<RenderSend> new_send_list(std::size_t length);
    [[nodiscard]] std::vector<float> new_bus_buffer();
    void set_sends_of(SourceEntry& e, std::span<const RenderSend> sends);
    void set_track_of(SourceEntry& e, std::optional<std::string> track) noexcept;
    ChannelStripState* strip_mut(AudioSourceId id) noexcept;
    [[nodiscard]] bool is_bus_strip(AudioSourceId id) const noexcept { return is_bus_id(id); }
    void ensure_chain_strip(SourceEntry& e);
    // A track's strip that no control has set takes the centred pan law, when asked for.
    void centre_untouched_track_strip(ChannelStripState& strip) const noexcept;
    void grow_work_lists();
    void recompute_any_solo() noexcept;
    [[nodiscard]] std::optional<AudioSourceId> track_input_of(AudioSourceId id) const;
    bool enqueue_automation(std::uint32_t kind, float value, AudioSourceId id, std::uint32_t offset) noexcept;
    void apply_gain_now(AudioSourceId id, float gain_db) noexcept;
    void apply_pan_now(AudioSourceId id, float pan) noexcept;
    void recompute_folder_order();
    [[nodiscard]] std::unique_ptr<DelayLine> take_delay_line();

    // Render cycle pieces.
    void render_cycle(std::uint64_t start, std::uint32_t rate, std::span<float> output, TransportPhase phase) noexcept;
    // Plan entry `index`'s entries, resolved or hashed, with what they point to prefetched.
    EntryLookup look_up(const CompiledMixerGraph& plan, std::size_t index) noexcept;
    void resolve_entries(const CompiledMixerGraph& plan) noexcept;
    // A plan entry's entries, hashed.
    EntryLookup find_entries(const audio_graph::RenderPlanEntry& e) noexcept;
    // Asks for the lines of the fields the render cycle reads of both entries.
    static void prefetch_entries(EntryLookup found) noexcept;
    void render_entry(const audio_graph::RenderPlanEntry& e, EntryLookup found, bool plan_has_latency,
                      const ProcessContext& context, TransportPhase phase, std::size_t frames, std::size_t samples,
                      std::span<float> main, float k) noexcept;
    // `owner`, `source` (and `se`, `second` below) are the entries of the ids beside them, or null.
    void finalize_bus(const audio_graph::RenderPlanEntry& e, SourceEntry* owner, SourceEntry* source,
                      const ProcessContext& context, std::size_t frames, std::size_t samples, std::span<float> main,
                      float k) noexcept;
    void route_track_bus(const audio_graph::RenderPlanEntry& e, SourceEntry& owner, SourceEntry* source,
                         const ProcessContext& context, std::size_t frames, std::size_t samples,
                         std::span<float> main, float k) noexcept;
    void route_current_buffer(AudioSourceId strip_id, AudioSourceId second_id,
                              std::span<const AudioSourceId> track_taps, std::span<const AudioSourceId> capture_taps,
                              const std::vector<RenderSend>& sends, SourceEntry* se, SourceEntry* second,
                              std::size_t frames, std::size_t samples, std::span<float> main, float k) noexcept;
    // Sums the block into its destination and sends by constant gains,
    // measuring it for `meter` (when not null) in the same pass.
    void route_settled(const ChannelStripState& strip, const std::vector<RenderSend>& sends,
                       std::span<const float> block, std::span<float> destination, std::size_t samples,
                       Meter* meter) noexcept;
    void send_block(const ChannelStripState& start, const ChannelStripState& end, const std::vector<RenderSend>& sends,
                    std::span<const float> block, std::size_t frames, std::size_t samples, float k) noexcept;
    std::span<float> activate_folder(std::size_t folder, std::size_t samples) noexcept;
    void folder_pass(const ProcessContext& context, std::size_t frames, std::size_t samples, std::span<float> main,
                     float k) noexcept;
    void return_pass(const CompiledMixerGraph& plan, const ProcessContext& context, std::size_t frames,
                     std::size_t samples, std::span<float> main, float k) noexcept;
    void master_pass(const ProcessContext& context, std::span<float> main, float k) noexcept;
    [[nodiscard]] std::span<float> hardware_route_buffer(std::optional<std::size_t> route, std::size_t samples) noexcept;

    EntryMap entries_;
    // The entries the render cycle reaches, found once for the installed plan
    // rather than hashed in every block. Installing a plan and any entry added
    // to or dropped from the map make them stale; the next block finds them
    // again (without allocating: `plan` has its room kept with the work lists,
    // and plan entries beyond that room are hashed as they are rendered).
    struct ResolvedEntries {
        std::vector<EntryLookup> plan; // by plan entry
        std::array<SourceEntry*, kFolderBusCount> folders{};
        std::array<SourceEntry*, kReturnBusCount> returns{};
        SourceEntry* master = nullptr;
        bool stale = true;
    };
    ResolvedEntries resolved_;
    std::size_t source_count_ = 0;
    InstrumentTrackMap instrument_sources_by_track_;
    Reserve reserve_;

    std::array<ReturnBus, kReturnBusCount> returns_;
    std::array<FolderBus, kFolderBusCount> folders_;
    std::array<std::uint8_t, kFolderBusCount> folder_order_{};
    std::unique_ptr<PluginEffectChainProcessor> master_chain_;
    ChannelStripState master_strip_;
    std::unique_ptr<DelayLine> main_alignment_;

    HardwareRoutingPlan hardware_;

    std::unique_ptr<CompiledMixerGraph> render_plan_;
    ProcessTimeline timeline_;
    TrackInputSourceIdFn track_input_source_id_;
    std::vector<QueuedAutomation> automation_queue_;
    std::uint64_t block_serial_ = 0; // counts rendered blocks; names the current one
    std::uint32_t automation_sequence_ = 0;
    // A block and, before it, room for a delay shorter than the block (`DelayLine::process_shifted`).
    std::vector<float> scratch_;
    std::vector<AudioSourceId> source_order_;
    std::vector<AudioSourceId> source_order_scratch_;
    std::vector<AudioSourceId> live_input_ids_;
    DelayLineReserve delay_line_reserve_;

    std::uint32_t latency_floor_samples_ = 0;
    std::uint32_t max_source_latency_ = 0;
    std::uint32_t max_return_latency_ = 0;
    bool any_solo_ = false;
    bool order_dirty_ = false;
    bool plan_dirty_ = true;
    bool track_strips_centred_ = false;
};

} // namespace daw::mixer
