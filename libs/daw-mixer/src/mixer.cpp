// Mixer construction, plan installation, hardware routing and inspection.
#include "daw/mixer/mixer.hpp"

#include <algorithm>

#include "daw/core/fatal_invariant.hpp"

namespace daw::mixer {

// Optional fields count by presence, not value, so an entry assigned to folder 0 is not empty. A
// field added to the entry belongs in this test too, or an entry holding just that field would
// pass as empty.
bool Mixer::SourceEntry::empty() const noexcept {
    return !source && !declick && !strip && !meter && sends.empty() && !chain && !track && !bus_buffer && !folder &&
           !track_input && !plugin_input && !track_tap && !capture && !delay_line && !source_latency &&
           !folder_path_latency;
}

void RetiredTrackSignalPath::destroy_plugins() {
    if (source) source->reclaim_on_control_thread();
    if (effect_chain) effect_chain->destroy_all();
}

Mixer::Mixer(TrackInputSourceIdFn track_input)
    : master_chain_(new_plugin_effect_chain(kChainMaxFrames)),
      render_plan_(std::make_unique<CompiledMixerGraph>(CompiledMixerGraph::empty(kReturnBusCount))),
      track_input_source_id_(std::move(track_input)),
      scratch_(2 * kMaxBlockSamples, 0.0f) {
    // Giving the buses their chains here is what lets the folder latency code below call into a
    // chain without a null test.
    for (ReturnBus& bus : returns_) {
        bus.chain = new_plugin_effect_chain(kChainMaxFrames);
        bus.buffer.assign(kMaxBlockSamples, 0.0f);
    }
    for (FolderBus& bus : folders_) {
        bus.chain = new_plugin_effect_chain(kChainMaxFrames);
        bus.buffer.assign(kMaxBlockSamples, 0.0f);
    }
    // Starts as the identity order, so each folder is listed exactly once even before a folder
    // plan is installed.
    for (std::size_t i = 0; i < kFolderBusCount; ++i) folder_order_[i] = static_cast<std::uint8_t>(i);
    automation_queue_.reserve(kAutomationQueueCapacity);
    resolved_.plan.reserve(kInitialWorkListCapacity);
    source_order_.reserve(kInitialWorkListCapacity);
    source_order_scratch_.reserve(kInitialWorkListCapacity);
    live_input_ids_.reserve(kInitialWorkListCapacity);
}

Mixer::~Mixer() = default;

Mixer Mixer::with_track_input_source_id_resolver(TrackInputSourceIdFn track_input) {
    return Mixer(std::move(track_input));
}

Mixer Mixer::with_capacity_and_track_input_source_id_resolver(std::uint64_t capacity,
                                                                TrackInputSourceIdFn track_input) {
    Mixer mixer(std::move(track_input));
    // The constructor has already reserved the initial capacity for the vectors, and reserve does
    // not shrink a vector, so a small capacity here leaves that room in place.
    mixer.entries_.reserve(capacity);
    mixer.resolved_.plan.reserve(capacity);
    mixer.source_order_.reserve(capacity);
    mixer.source_order_scratch_.reserve(capacity);
    return mixer;
}

Mixer::SourceEntry* Mixer::find(AudioSourceId id) noexcept {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

const Mixer::SourceEntry* Mixer::find(AudioSourceId id) const noexcept {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// Installs a plan and hands back the old one, so the caller decides where its memory is freed. The
// delay lines the new plan calls for are set up before it takes effect.
CompiledMixerGraph Mixer::install_render_plan(CompiledMixerGraph plan) {
    if (!render_plan_) core::fatal_invariant("Mixer always owns one installed render plan");
    bool any_line = false;
    for (const auto& [id, e] : entries_) {
        if (e.delay_line) {
            any_line = true;
            break;
        }
    }
    // A single existing line is enough to skip this fill, and a plan without source latency draws
    // no lines from the reserve.
    if (plan.max_latency_samples > 0 && !any_line) ensure_delay_lines_for_all_sources();
    // The main line stands for the whole set in this test, because ensure_return_alignment_buffers
    // fills it last.
    if (plan.max_return_latency_samples > 0 && !main_alignment_) ensure_return_alignment_buffers();
    // The contents are moved, not the pointer, so render_plan_ keeps pointing at the same object
    // throughout.
    CompiledMixerGraph previous = std::move(*render_plan_);
    *render_plan_ = std::move(plan);
    resolved_.stale = true;
    // A tap the new plan no longer writes would replay its last block to its listener.
    for (AudioSourceId id : render_plan_->unfed_track_taps) {
        if (SourceEntry* e = find(id); e != nullptr && e->track_tap) e->track_tap->invalidate();
    }
    return previous;
}

DelayLineReserve Mixer::swap_delay_line_reserve(DelayLineReserve reserve) noexcept {
    // Swapping returns the former reserve to the caller, so leftover lines are not freed in this
    // call.
    std::swap(reserve, delay_line_reserve_);
    return reserve;
}

std::unique_ptr<DelayLine> Mixer::take_delay_line() { return delay_line_reserve_.take(); }

void Mixer::ensure_delay_lines_for_all_sources() {
    for (auto& [id, e] : entries_) {
        // Entries without a source are passed over, and an existing line is kept along with the
        // samples in it.
        if (e.source && !e.delay_line) e.delay_line = take_delay_line();
    }
}

void Mixer::ensure_return_alignment_buffers() {
    for (ReturnBus& bus : returns_) {
        if (!bus.alignment) bus.alignment = take_delay_line();
    }
    if (!main_alignment_) main_alignment_ = take_delay_line();
}

// Stores the folder order and the latency floor. Whatever order is passed in, folder_order_ ends
// as a full permutation: duplicates and out-of-range folders are dropped, and folders not named
// follow in ascending order. With four folders, the order 3, 3, 1 becomes 3, 1, 0, 2.
void Mixer::install_compiled_folder_plan(std::span<const std::uint8_t> order,
                                         std::span<const std::pair<std::uint8_t, std::uint32_t>> latencies) {
    std::array<bool, kFolderBusCount> taken{};
    std::size_t next = 0;
    for (std::uint8_t folder : order) {
        if (folder < kFolderBusCount && !taken[folder]) {
            taken[folder] = true;
            folder_order_[next++] = folder;
        }
    }
    for (std::size_t folder = 0; folder < kFolderBusCount; ++folder) {
        if (!taken[folder]) folder_order_[next++] = static_cast<std::uint8_t>(folder);
    }
    std::uint32_t floor = 0;
    for (const auto& [folder, compensation] : latencies) {
        if (folder < kFolderBusCount) {
            // The floor is the largest sum of a folder's compensation and its own chain latency.
            // Pairs of 100 with 64 and 0 with 128 give 164. An empty list sets the floor back to
            // zero.
            floor = std::max(floor, audio_graph::saturating_add(compensation, folders_[folder].chain->total_latency_samples()));
        }
    }
    latency_floor_samples_ = floor;
    plan_dirty_ = true;
}

std::uint32_t Mixer::folder_chain_latency_samples(std::uint8_t folder) const noexcept {
    return folder < kFolderBusCount ? folders_[folder].chain->total_latency_samples() : 0;
}

void Mixer::reset_transport_state() noexcept {
    if (!render_plan_) return;
    // Held in 64 bits so that the doubling below cannot wrap in 32 bits before it is capped at the
    // line length.
    const std::uint64_t source_latency = render_plan_->max_latency_samples;
    const std::uint64_t return_latency = render_plan_->max_return_latency_samples;
    if (source_latency > 0) {
        for (auto& [id, e] : entries_) {
            // Twice the latency is passed on, so a latency of 300 resets 600, or the whole line if
            // that is shorter.
            if (e.delay_line) e.delay_line->reset_tail(static_cast<std::size_t>(std::min<std::uint64_t>(2 * source_latency, DelayLine::kLength)));
        }
    }
    if (return_latency > 0) {
        const auto h = static_cast<std::size_t>(std::min<std::uint64_t>(2 * return_latency, DelayLine::kLength));
        for (ReturnBus& bus : returns_) {
            if (bus.alignment) bus.alignment->reset_tail(h);
        }
        if (main_alignment_) main_alignment_->reset_tail(h);
        // Compiling a hardware plan creates a line for each route, hence no null test here, unlike
        // the bus lines above. These lines follow the return latency, not the source latency.
        for (auto& line : hardware_.output_delays) line->reset_tail(h);
    }
    for (ReturnBus& bus : returns_) bus.tail_frames = 0;
}

void Mixer::continue_after_wrap(std::uint64_t loop_end, std::uint64_t loop_start) noexcept {
    for (auto& [id, e] : entries_) {
        // Moves the expected position along with the loop, so the jump back does not look like a
        // break in the source. With a loop from 48000 to 96000, a source expecting 96000 now
        // expects 48000, while one expecting 70000 is left unchanged.
        if (e.declick && e.declick->expected_start == loop_end) e.declick->expected_start = loop_start;
    }
}

// Keeps live track inputs rendering without mixing them: each renders into the scratch buffer, and
// nothing here reads the result. Ids are gathered first and looked up again afterwards, so no
// source renders while the map is being walked.
void Mixer::drain_live_inputs_only(std::uint64_t start, std::uint32_t rate, std::uint64_t count) noexcept {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxBlockSamples));
    if (n == 0) return;
    live_input_ids_.clear();
    for (const auto& [id, e] : entries_) {
        // The work list holds room for every source, so this never grows it.
        if (e.track_input && !e.track_input->is_none() && live_input_ids_.size() < live_input_ids_.capacity()) {
            live_input_ids_.push_back(id);
        }
    }
    const std::span<float> block(scratch_.data(), n);
    for (AudioSourceId id : live_input_ids_) {
        SourceEntry* e = find(id);
        if (e == nullptr || !e->source) continue;
        // Cleared per source, so that none starts from the samples of the one before.
        std::fill(block.begin(), block.end(), 0.0f);
        e->source->render(start, rate, block);
    }
}

HardwareRoutingPlan Mixer::install_hardware_routing(HardwareRoutingPlan plan) noexcept {
    // The old plan leaves through the return value, which keeps the freeing of its buffers out of
    // this function.
    std::swap(plan, hardware_);
    return plan;
}

void Mixer::configure_hardware_output_routes(const LogicalOutputRouting& routing, const OutputPortResolver& ports) {
    // Holding the old plan in a local frees it on return, after the new one is in place. Compiling
    // allocates and this frees, both on the calling thread; install_hardware_routing takes a ready
    // plan instead.
    HardwareRoutingPlan previous = install_hardware_routing(
        HardwareRoutingPlan::compile_with_track_input_source_id_resolver(routing, ports, track_input_source_id_));
}

// The view may be shorter than count, since it stops at the buffer's end. It points into the
// installed plan, so it must not be used once that plan is replaced and freed.
std::optional<std::span<float>> Mixer::hardware_output_mut(std::size_t route, std::size_t count) noexcept {
    if (route >= hardware_.output_buffers.size()) return std::nullopt;
    std::vector<float>& buffer = hardware_.output_buffers[route];
    return std::span<float>(buffer.data(), std::min(count, buffer.size()));
}

// An empty result has two meanings: no such route, or a route whose port is unset or did not
// resolve.
std::optional<PhysicalOutputEndpoint> Mixer::hardware_output_endpoint(std::size_t route) const noexcept {
    if (route >= hardware_.output_endpoints.size()) return std::nullopt;
    return hardware_.output_endpoints[route];
}

// Returns a copy, so changing it does not affect the mixer. Bus strips exist without an entry;
// another source needs both an entry and a strip in it.
std::optional<ChannelStripState> Mixer::strip(AudioSourceId id) const {
    const StripAddress address = strip_address(id);
    if (address.kind == StripKind::Master) return master_strip_;
    if (address.kind == StripKind::Return) return returns_[address.index].strip;
    if (address.kind == StripKind::Folder) return folders_[address.index].strip;
    const SourceEntry* e = find(id);
    return e ? e->strip : std::nullopt;
}

std::optional<std::uint8_t> Mixer::folder_parent(std::size_t folder) const noexcept {
    if (folder >= kFolderBusCount || !folders_[folder].has_parent) return std::nullopt;
    return folders_[folder].parent;
}

std::optional<std::uint8_t> Mixer::source_folder(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e ? e->folder : std::nullopt;
}

bool Mixer::has_delay_line(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e && e->delay_line;
}

bool Mixer::has_declick_state(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e && e->declick;
}

std::optional<SourceDeclickState> Mixer::declick_state(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e ? e->declick : std::nullopt;
}

const std::vector<RenderSend>* Mixer::sends_of(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    // An empty list reads as null, so a result that is not null holds at least one send. The
    // pointer refers into the entry and lasts no longer than the entry does.
    return e && !e->sends.empty() ? &e->sends : nullptr;
}

std::optional<GraphInput> Mixer::track_input(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e ? e->track_input : std::nullopt;
}

std::optional<std::string> Mixer::source_track(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e ? e->track : std::nullopt;
}

bool Mixer::has_source_meter(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e && e->meter;
}

bool Mixer::has_track_output_tap(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e && e->track_tap;
}

bool Mixer::has_return_output_tap(std::size_t index) const noexcept {
    // The bounds test must come first, as it guards the array access after it.
    return index < kReturnBusCount && returns_[index].tap;
}

bool Mixer::has_track_bus_buffer(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    return e && e->bus_buffer;
}

} // namespace daw::mixer
