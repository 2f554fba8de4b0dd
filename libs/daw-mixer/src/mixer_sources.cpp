// Mixer topology: sources, track bindings and signal paths, meters and taps.
#include <algorithm>

#include "daw/mixer/mixer.hpp"

namespace daw::mixer {

void Mixer::ensure_chain_strip(SourceEntry& e) {
    if (!e.chain) e.chain = new_plugin_effect_chain(kChainMaxFrames);
    if (!e.strip) e.strip = ChannelStripState{};
}

void Mixer::grow_work_lists() {
    source_order_.reserve(source_count_);
    source_order_scratch_.reserve(source_count_);
    live_input_ids_.reserve(std::max(source_count_, entries_.size()));
}

void Mixer::recompute_any_solo() noexcept {
    any_solo_ = false;
    for (const FolderBus& bus : folders_) {
        if (bus.strip.soloed) {
            any_solo_ = true;
            return;
        }
    }
    for (const auto& [id, e] : entries_) {
        if (e.strip && e.strip->soloed) {
            any_solo_ = true;
            return;
        }
    }
}

std::optional<AudioSourceId> Mixer::track_input_of(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    if (e == nullptr || !e->track) return std::nullopt;
    return track_input_source_id_(*e->track);
}

std::unique_ptr<AudioSource> Mixer::add_source(AudioSourceId id, std::unique_ptr<AudioSource> source) {
    const std::uint32_t latency = source->latency_samples();
    SourceEntry& e = entry(id);
    const bool existed = static_cast<bool>(e.source);
    if (source->transport_gated()) {
        e.declick = SourceDeclickState{};
    } else {
        e.declick.reset();
    }
    std::unique_ptr<AudioSource> replaced = std::exchange(e.source, std::move(source));
    if (!e.strip) e.strip = ChannelStripState{};
    order_dirty_ = true;
    plan_dirty_ = true;
    if (existed) {
        if (latency != 0) ensure_delay_lines_for_all_sources();
        return replaced;
    }
    ++source_count_;
    if (!e.chain) e.chain = new_plugin_effect_chain(kChainMaxFrames);
    grow_work_lists();
    const bool lines_exist = std::any_of(entries_.begin(), entries_.end(),
                                         [](const auto& kv) { return static_cast<bool>(kv.second.delay_line); });
    if (latency != 0 || lines_exist) ensure_delay_lines_for_all_sources();
    if (!e.source_latency) e.source_latency = 0;
    if (!e.folder_path_latency) e.folder_path_latency = 0;
    return nullptr;
}

std::unique_ptr<AudioSource> Mixer::remove_source(AudioSourceId id) {
    std::unique_ptr<AudioSource> removed;
    if (SourceEntry* e = find(id)) {
        removed = std::move(e->source);
        e->declick.reset();
        e->strip.reset();
        e->meter.reset();
        e->track.reset();
        e->sends.clear();
        e->track_input.reset();
        e->plugin_input.reset();
        if (e->track_tap) {
            e->track_tap->invalidate();
            e->track_tap.reset();
        }
        e->delay_line.reset();
        e->source_latency.reset();
        e->folder_path_latency.reset();
        e->folder.reset();
        prune(id);
    }
    if (removed) {
        --source_count_;
        order_dirty_ = true;
        plan_dirty_ = true;
    }
    recompute_any_solo();
    return removed;
}

AudioSource* Mixer::get_source_mut(AudioSourceId id) noexcept {
    SourceEntry* e = find(id);
    return e ? e->source.get() : nullptr;
}

PluginEffectChainProcessor* Mixer::source_chain_mut(AudioSourceId id) noexcept {
    SourceEntry* e = find(id);
    if (e == nullptr || !e->chain) return nullptr;
    plan_dirty_ = true;
    return e->chain.get();
}

void Mixer::destroy_plugin_effect_chains() {
    master_chain_->destroy_all();
    for (ReturnBus& bus : returns_) bus.chain->destroy_all();
    for (FolderBus& bus : folders_) bus.chain->destroy_all();
    for (auto& [id, e] : entries_) {
        if (e.chain) e.chain->destroy_all();
    }
}

void Mixer::register_source_track(AudioSourceId id, const std::string& track_id) {
    const AudioSourceId input = track_input_source_id_(track_id);
    SourceEntry& bus = entry(input);
    ensure_chain_strip(bus);
    if (!bus.bus_buffer) bus.bus_buffer.emplace(kMaxBlockSamples, 0.0f);
    const ChannelStripState input_strip = *bus.strip;
    SourceEntry& e = entry(id);
    e.strip = input_strip;
    e.track = track_id;
    recompute_any_solo();
    plan_dirty_ = true;
}

void Mixer::unregister_source_track(AudioSourceId id) {
    if (SourceEntry* e = find(id)) {
        e->track.reset();
        prune(id);
    }
    plan_dirty_ = true;
}

void Mixer::register_instrument_source_track(const std::string& track_id, AudioSourceId id) {
    const AudioSourceId input = track_input_source_id_(track_id);
    SourceEntry* input_entry = find(input);
    if (input_entry && !input_entry->source && input_entry->track_tap) {
        // The track renders nothing under its own id: its output comes from the instrument.
        std::shared_ptr<TrackOutputTap> tap = std::move(input_entry->track_tap);
        prune(input);
        entry(id).track_tap = std::move(tap);
    }
    entry(id).track = track_id;
    instrument_sources_by_track_[track_id] = id;
    order_dirty_ = true;
    plan_dirty_ = true;
}

void Mixer::declare_track_signal_path(const std::string& track_id) {
    SourceEntry& bus = entry(track_input_source_id_(track_id));
    ensure_chain_strip(bus);
    if (!bus.bus_buffer) bus.bus_buffer.emplace(kMaxBlockSamples, 0.0f);
    plan_dirty_ = true;
}

std::optional<RetiredTrackSignalPath> Mixer::remove_track_signal_path(AudioSourceId id) {
    RetiredTrackSignalPath retired;
    retired.source = remove_source(id);
    if (SourceEntry* e = find(id)) {
        retired.effect_chain = std::move(e->chain);
        if (e->bus_buffer) {
            retired.bus_buffer = std::move(e->bus_buffer);
            e->bus_buffer.reset();
        }
        prune(id);
    }
    if (!retired.source && !retired.effect_chain && !retired.bus_buffer) return std::nullopt;
    order_dirty_ = true;
    plan_dirty_ = true;
    return retired;
}

void Mixer::register_source_meter(AudioSourceId id, std::shared_ptr<Meter> meter) {
    if (const std::optional<AudioSourceId> input = track_input_of(id)) entry(*input).meter = meter;
    entry(id).meter = std::move(meter);
}

void Mixer::unregister_source_meter(AudioSourceId id) {
    const std::optional<AudioSourceId> input = track_input_of(id);
    if (SourceEntry* e = find(id)) {
        e->meter.reset();
        prune(id);
    }
    if (input) {
        if (SourceEntry* e = find(*input)) {
            e->meter.reset();
            prune(*input);
        }
    }
}

void Mixer::register_track_output_tap(AudioSourceId id, std::shared_ptr<TrackOutputTap> tap) {
    entry(id).track_tap = std::move(tap);
    plan_dirty_ = true;
}

void Mixer::register_return_output_tap(std::uint8_t index, std::shared_ptr<ReturnOutputTap> tap) {
    if (index < kReturnBusCount) returns_[index].tap = std::move(tap);
}

std::pair<std::uint64_t, std::uint64_t> Mixer::release_unreferenced_taps() {
    std::uint64_t tracks = 0, returns = 0;
    std::vector<AudioSourceId> emptied;
    for (auto& [id, e] : entries_) {
        if (e.track_tap && e.track_tap.use_count() == 1) {
            e.track_tap.reset();
            ++tracks;
            if (e.empty()) emptied.push_back(id);
        }
    }
    for (AudioSourceId id : emptied) prune(id);
    for (ReturnBus& bus : returns_) {
        if (bus.tap && bus.tap.use_count() <= 1) {
            bus.tap.reset();
            ++returns;
        }
    }
    if (tracks > 0) plan_dirty_ = true;
    return {tracks, returns};
}

std::unique_ptr<CaptureRingWriter> Mixer::register_capture_tap(AudioSourceId id,
                                                               std::unique_ptr<CaptureRingWriter> writer) {
    plan_dirty_ = true;
    return std::exchange(entry(id).capture, std::move(writer));
}

std::unique_ptr<CaptureRingWriter> Mixer::remove_capture_tap(AudioSourceId id) {
    SourceEntry* e = find(id);
    if (e == nullptr || !e->capture) return nullptr;
    std::unique_ptr<CaptureRingWriter> removed = std::move(e->capture);
    prune(id);
    plan_dirty_ = true;
    return removed;
}

} // namespace daw::mixer
