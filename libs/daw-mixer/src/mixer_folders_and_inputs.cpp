// Folder hierarchy, track inputs and plug-in side inputs.
#include <algorithm>

#include "daw/mixer/mixer.hpp"

namespace daw::mixer {

// Counts how many parents lie above a folder, then sorts by that count, so folder_pass meets a
// child before the parent it sums into. With folder 0 under 1, folder 2 under 0 and the rest at
// the top, the depths start 1, 0, 2 and the order starts 2, 0, 1.
void Mixer::recompute_folder_order() {
    std::array<std::size_t, kFolderBusCount> depth{};
    for (std::size_t f = 0; f < kFolderBusCount; ++f) {
        std::size_t current = f;
        while (folders_[current].has_parent && depth[f] < kFolderBusCount) {
            current = folders_[current].parent;
            ++depth[f];
        }
    }
    // Deepest first, ties in folder order: a stable insertion sort, which
    // needs no buffer (this runs between blocks).
    for (std::size_t f = 0; f < kFolderBusCount; ++f) {
        std::size_t at = f;
        // Slots before f were already written in this call, so the old order has no influence. The
        // strict comparison leaves equal depths in index order.
        for (; at > 0 && depth[folder_order_[at - 1]] < depth[f]; --at) folder_order_[at] = folder_order_[at - 1];
        folder_order_[at] = static_cast<std::uint8_t>(f);
    }
}

// A parent out of range, or the folder itself, detaches the folder; a parent that lies below the
// folder is refused and the old link stays. The index is stored even when detached, so readers
// must test has_parent first.
void Mixer::set_folder_parent(std::uint8_t folder, bool has_parent, std::uint8_t parent) {
    if (folder >= kFolderBusCount) return;
    if (has_parent && parent < kFolderBusCount && parent != folder) {
        std::uint8_t current = parent;
        // Climbs from the proposed parent towards the top. If 1 sits under 0 and 0 is now to go
        // under 1, the climb reads 1, then 0, which is the folder itself, and returns before
        // anything changes.
        for (std::size_t steps = 0;; ++steps) {
            if (current == folder || steps >= kFolderBusCount) return;
            if (!folders_[current].has_parent) break;
            current = folders_[current].parent;
        }
        folders_[folder].has_parent = true;
    } else {
        folders_[folder].has_parent = false;
    }
    folders_[folder].parent = parent;
    recompute_folder_order();
    plan_dirty_ = true;
}

// Where track_input_of names another source, the folder goes to both entries. An index out of
// range counts as no folder.
void Mixer::set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder) {
    const std::optional<AudioSourceId> input = track_input_of(id);
    const bool mirrored = input && *input != id;
    if (folder && *folder < kFolderBusCount) {
        entry(id).folder = folder;
        if (mirrored) entry(*input).folder = folder;
    } else {
        if (SourceEntry* e = find(id)) {
            e->folder.reset();
            prune(id);
        }
        if (mirrored) {
            if (SourceEntry* e = find(*input)) {
                e->folder.reset();
                prune(*input);
            }
        }
    }
    plan_dirty_ = true;
}

// Displaced sources leave through the returned pair, so the caller decides where they are
// destroyed. With no input, a source offered for Replace is not installed: it comes back first and
// the displaced one second.
std::pair<std::unique_ptr<AudioSource>, std::unique_ptr<AudioSource>> Mixer::set_track_input(
    AudioSourceId id, GraphInput input, AudioSourceUpdate change) {
    ensure_chain_strip(entry(id));
    order_dirty_ = true;
    plan_dirty_ = true;
    if (input.is_none()) {
        entry(id).track_input.reset();
        if (change.kind == AudioSourceUpdate::Kind::Replace) {
            return {std::move(change.source), clear_track_input_source(id, false)};
        }
        return {clear_track_input_source(id, false), nullptr};
    }
    entry(id).track_input = std::move(input);
    if (!reserve_.realtime()) live_input_ids_.reserve(entries_.size());
    switch (change.kind) {
    case AudioSourceUpdate::Kind::Keep: return {nullptr, nullptr};
    case AudioSourceUpdate::Kind::Clear: return {clear_track_input_source(id, true), nullptr};
    case AudioSourceUpdate::Kind::Replace: break;
    }
    // Replace needs a non-null source. Its latency is read here because the exchange below empties
    // change.source.
    const std::uint32_t latency = change.source->latency_samples();
    SourceEntry& e = entry(id);
    const bool had_source = static_cast<bool>(e.source);
    std::unique_ptr<AudioSource> replaced = std::exchange(e.source, std::move(change.source));
    if (had_source) {
        if (latency != 0) ensure_delay_lines_for_all_sources();
    } else {
        // The count grows for an entry that had no source; a swap leaves it alone. The zero
        // latencies hold until prepare_realtime_state computes them.
        ++source_count_;
        grow_work_lists();
        if (!e.source_latency) e.source_latency = 0;
        if (!e.folder_path_latency) e.folder_path_latency = 0;
        const bool lines_exist = std::any_of(entries_.begin(), entries_.end(),
                                             [](const auto& kv) { return static_cast<bool>(kv.second.delay_line); });
        if (latency != 0 || lines_exist) ensure_delay_lines_for_all_sources();
    }
    return {std::move(replaced), nullptr};
}

// Takes the source out and returns it, or null if there was none. With keep_binding the entry
// stays tied to its track; without it, the instrument mappings that lead to this id go too.
std::unique_ptr<AudioSource> Mixer::clear_track_input_source(AudioSourceId id, bool keep_binding) {
    SourceEntry* e = find(id);
    if (e == nullptr) return nullptr;
    std::unique_ptr<AudioSource> removed = std::move(e->source);
    if (removed) {
        --source_count_;
        if (e->delay_line) e->delay_line->clear_fill();
        e->source_latency.reset();
        e->folder_path_latency.reset();
        e->folder.reset();
        order_dirty_ = true;
        plan_dirty_ = true;
    }
    if (!keep_binding) {
        set_track_of(*e, std::nullopt);
        for (auto it = instrument_sources_by_track_.begin(); it != instrument_sources_by_track_.end();) {
            if (it->second != id) {
                ++it;
            } else if (reserve_.realtime()) {
                // The successor is taken first because extract invalidates the iterator.
                // Extracting hands the node to release, where erase would free it on the spot.
                auto next = std::next(it);
                release(instrument_sources_by_track_.extract(it));
                it = next;
            } else {
                it = instrument_sources_by_track_.erase(it);
            }
        }
    }
    prune(id);
    return removed;
}

void Mixer::set_plugin_audio_input_descriptor(AudioSourceId id, GraphInput input) {
    if (input.is_none()) {
        if (SourceEntry* e = find(id)) {
            e->plugin_input.reset();
            prune(id);
        }
    } else {
        entry(id).plugin_input = std::move(input);
    }
    order_dirty_ = true;
    plan_dirty_ = true;
}

// The track's own input source wins over its instrument, and either counts just while it holds a
// source.
std::optional<AudioSourceId> Mixer::resolve_upstream_track_source(const std::string& track_id) const {
    const AudioSourceId input = track_input_source_id_(track_id);
    if (const SourceEntry* e = find(input); e && e->source) return input;
    if (auto it = instrument_sources_by_track_.find(track_id); it != instrument_sources_by_track_.end()) {
        if (const SourceEntry* e = find(it->second); e && e->source) return it->second;
    }
    return std::nullopt;
}

std::optional<AudioSourceId> Mixer::topo_sort_with_extra_inputs(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    if (e == nullptr) return std::nullopt;
    // One upstream at most: a track input hides a plug-in input. Ordering and latency in
    // prepare_realtime_state both ask here, so they follow the same edge.
    const GraphInput* input = e->track_input ? &*e->track_input : (e->plugin_input ? &*e->plugin_input : nullptr);
    if (input == nullptr || !input->is_track()) return std::nullopt;
    const AudioSourceId upstream = track_input_source_id_(input->id);
    if (const SourceEntry* u = find(upstream); u && u->source) return upstream;
    return std::nullopt;
}

} // namespace daw::mixer
