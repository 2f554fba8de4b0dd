/*
 * Keeps the editable state of the mixer, such as sources, tracks, folders, effect chains, sends
 * and taps, and turns it into an ordered render plan with delay compensation. The setters only
 * change maps and chains; nothing reaches a plan until compile runs, and compile leaves the state
 * as it is. Several sources can share one track bus, named by its owner id, and track_bus_owner is
 * the one place that decides who belongs to it. compile orders sources so that upstream tracks
 * come first, sums latencies in that order, and fills in the compensation last, because it needs
 * the maximum over all paths.
 */
#include "daw/audio_graph/render_plan_compiler.hpp"

#include <algorithm>

#include "daw/core/fatal_invariant.hpp"

namespace daw::audio_graph {

// Writes ids to out so that each follows its upstreams. With ids 1, 2, 3 and 3 upstream of 1, the
// result is 3, 1, 2. A cycle is not reported: the edge that closes it is skipped, so each id still
// appears once.
void topo_sort_by_upstreams(std::span<const AudioSourceId> ids,
                            const std::function<void(AudioSourceId, std::vector<AudioSourceId>&)>& upstreams,
                            std::vector<AudioSourceId>& out) {
    enum class Mark : std::uint8_t { Unvisited, Visiting, Done };
    out.clear();
    std::unordered_map<AudioSourceId, Mark> marks;
    marks.reserve(ids.size());
    for (AudioSourceId id : ids) marks.emplace(id, Mark::Unvisited);

    // Depth first with an explicit stack instead of recursion: each frame holds
    // the upstreams of its source still to visit.
    struct Frame {
        AudioSourceId id;
        std::vector<AudioSourceId> upstream;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto enter = [&](AudioSourceId id) {
        marks[id] = Mark::Visiting;
        Frame frame{id, {}, 0};
        upstreams(id, frame.upstream);
        stack.push_back(std::move(frame));
    };
    for (AudioSourceId start : ids) {
        if (marks[start] != Mark::Unvisited) continue;
        enter(start);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.upstream.size()) {
                // next advances before enter is called, because the push in enter may move the
                // stack's storage and leave top dangling. For the same reason the loop continues
                // at once and takes a fresh reference.
                const AudioSourceId up = top.upstream[top.next++];
                const auto it = marks.find(up);
                // Upstreams that are not in ids have no mark and are passed over. One marked
                // Visiting is still on the stack, so entering it again would never end.
                if (it != marks.end() && it->second == Mark::Unvisited) enter(up);
                continue;
            }
            marks[top.id] = Mark::Done;
            out.push_back(top.id);
            stack.pop_back();
        }
    }
}

void topo_sort_by_upstream(std::span<const AudioSourceId> ids,
                           const std::function<std::optional<AudioSourceId>(AudioSourceId)>& upstream,
                           std::vector<AudioSourceId>& out) {
    topo_sort_by_upstreams(
        ids,
        [&upstream](AudioSourceId id, std::vector<AudioSourceId>& found) {
            if (const std::optional<AudioSourceId> up = upstream(id)) found.push_back(*up);
        },
        out);
}

RenderPlanCompiler::RenderPlanCompiler(std::size_t return_count, std::size_t folder_count)
    : return_chains_(return_count), folder_chains_(folder_count), folder_parents_(folder_count) {}

void RenderPlanCompiler::add_source(AudioSourceId id, std::uint32_t latency_samples, bool instrument) {
    // Adding an id again replaces its latency and instrument flag, but try_emplace leaves an
    // existing effect chain untouched.
    sources_[id] = PlannedSource{latency_samples, instrument};
    source_chains_.try_emplace(id);
}

void RenderPlanCompiler::remove_source(AudioSourceId id) {
    // The effect chain and the signal path of the id survive, so a source added again under this
    // id finds its effects in place. remove_track_signal_path is the call that drops those too.
    sources_.erase(id);
    source_tracks_.erase(id);
    track_sends_.erase(id);
    track_inputs_.erase(id);
    plugin_audio_inputs_.erase(id);
    track_taps_.erase(id);
    capture_taps_.erase(id);
    source_folders_.erase(id);
    std::erase_if(instrument_source_tracks_, [id](const auto& entry) { return entry.second == id; });
}

void RenderPlanCompiler::declare_track_signal_path(const std::string& track_id, AudioSourceId owner) {
    track_signal_paths_[track_id] = owner;
    source_chains_.try_emplace(owner);
}

void RenderPlanCompiler::remove_track_signal_path(AudioSourceId owner) {
    remove_source(owner);
    source_chains_.erase(owner);
    std::erase_if(track_signal_paths_, [owner](const auto& entry) { return entry.second == owner; });
}

void RenderPlanCompiler::register_source_track(AudioSourceId id, const std::string& track_id, AudioSourceId owner) {
    // The owner's path and chain are set up along with the membership. Neither step plans the
    // source: it gets no entry until add_source or set_track_input puts it into sources_.
    declare_track_signal_path(track_id, owner);
    source_tracks_[id] = track_id;
}

void RenderPlanCompiler::unregister_source_track(AudioSourceId id) { source_tracks_.erase(id); }

void RenderPlanCompiler::register_instrument_source_track(const std::string& track_id, AudioSourceId owner,
                                                          AudioSourceId instrument) {
    track_signal_paths_[track_id] = owner;
    // While the track's own id renders nothing, its output tap follows the instrument.
    if (!sources_.contains(owner) && track_taps_.erase(owner) > 0) track_taps_.insert(instrument);
    source_tracks_[instrument] = track_id;
    instrument_source_tracks_[track_id] = instrument;
}

// Answers the bus a source is summed into. A planned instrument has none even though it is
// registered to a track, and so compile treats it as a source that stands alone. An id without a
// track, or whose track has no signal path, has none either.
std::optional<AudioSourceId> RenderPlanCompiler::track_bus_owner(AudioSourceId id) const {
    if (auto it = sources_.find(id); it != sources_.end() && it->second.instrument) return std::nullopt;
    auto track = source_tracks_.find(id);
    if (track == source_tracks_.end()) return std::nullopt;
    auto path = track_signal_paths_.find(track->second);
    if (path == track_signal_paths_.end()) return std::nullopt;
    return path->second;
}

std::optional<AudioSourceId> RenderPlanCompiler::resolve_upstream_track_source(const std::string& track_id) const {
    // The track's own source is preferred and its instrument is the fallback. Both must be
    // planned, since a registered id that renders nothing cannot be waited for.
    if (auto it = track_signal_paths_.find(track_id); it != track_signal_paths_.end() && sources_.contains(it->second)) {
        return it->second;
    }
    if (auto it = instrument_source_tracks_.find(track_id);
        it != instrument_source_tracks_.end() && sources_.contains(it->second)) {
        return it->second;
    }
    return std::nullopt;
}

void RenderPlanCompiler::set_track_input(AudioSourceId id, GraphInput input, bool register_source,
                                         std::uint32_t latency_samples, bool unregister_source,
                                         bool keep_track_registration) {
    source_chains_.try_emplace(id);
    // Read before the move below, as the moved-from input can no longer be asked. The answer is
    // needed again further down.
    const bool input_is_none = input.is_none();
    if (input_is_none) {
        track_inputs_.erase(id);
    } else {
        track_inputs_[id] = std::move(input);
    }
    // Registering wins over the remaining flags: the source stays planned even when the input is
    // none. Without it, a none input or unregister_source takes the source out of the plan, and an
    // input given with neither flag leaves the planning as it was.
    if (register_source) {
        sources_[id] = PlannedSource{latency_samples, false};
        return;
    }
    if (input_is_none || unregister_source) {
        sources_.erase(id);
        if (!keep_track_registration) {
            source_tracks_.erase(id);
            std::erase_if(instrument_source_tracks_, [id](const auto& entry) { return entry.second == id; });
        }
        source_folders_.erase(id);
    }
}

void RenderPlanCompiler::set_plugin_audio_input(AudioSourceId id, GraphInput input) {
    if (input.is_none()) {
        plugin_audio_inputs_.erase(id);
    } else {
        plugin_audio_inputs_[id] = std::move(input);
    }
}

// Sends are written to the bus owner as well, because compile asks the owner first and the source
// only after that. Without the mirror, an older list on the owner would win over the new one.
void RenderPlanCompiler::set_track_sends(AudioSourceId id, const std::vector<RenderSend>& sends) {
    const std::optional<AudioSourceId> owner = track_bus_owner(id);
    const bool mirrored = owner && *owner != id;
    if (sends.empty()) {
        track_sends_.erase(id);
        if (mirrored) track_sends_.erase(*owner);
        return;
    }
    track_sends_[id] = sends;
    if (mirrored) track_sends_[*owner] = sends;
}

void RenderPlanCompiler::set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder) {
    const std::optional<AudioSourceId> owner = track_bus_owner(id);
    const bool mirrored = owner && *owner != id;
    // An index beyond the folders counts as no folder. This keeps stored indices in range, which
    // compile relies on when it indexes the per-folder tables without a check.
    if (folder && *folder < folder_chains_.size()) {
        source_folders_[id] = *folder;
        if (mirrored) source_folders_[*owner] = *folder;
        return;
    }
    source_folders_.erase(id);
    if (mirrored) source_folders_.erase(*owner);
}

// Answers false for an unknown folder or a parent that would close a loop, and then keeps the old
// parent. No parent, an unknown parent or the folder itself clears the link and answers true.
bool RenderPlanCompiler::set_folder_parent(std::uint8_t folder, std::optional<std::uint8_t> parent) {
    const std::size_t count = folder_chains_.size();
    if (folder >= count) return false;
    if (parent && *parent < count && *parent != folder) {
        std::uint8_t current = *parent;
        for (std::size_t steps = 0;; ++steps) {
            // Walks up from the new parent. With 0 inside 1 and 1 inside 2, putting 2 inside 0
            // walks 0, 1, 2, meets the folder itself and is refused. The step count ends the walk
            // even if the stored links already formed a loop.
            if (current == folder || steps >= count) return false;
            const std::optional<std::uint8_t> up = folder_parents_[current];
            if (!up) break;
            current = *up;
        }
        folder_parents_[folder] = parent;
        return true;
    }
    folder_parents_[folder].reset();
    return true;
}

void RenderPlanCompiler::register_track_tap(AudioSourceId id) { track_taps_.insert(id); }
void RenderPlanCompiler::register_capture_tap(AudioSourceId id) { capture_taps_.insert(id); }
void RenderPlanCompiler::remove_capture_tap(AudioSourceId id) { capture_taps_.erase(id); }
void RenderPlanCompiler::set_hardware_routes(HardwareRenderRouting routes) { hardware_routes_ = std::move(routes); }

EffectChainPlan* RenderPlanCompiler::chain_of_source(AudioSourceId id) {
    // A planned instrument is refused even if a chain is stored under its id, so the source effect
    // calls answer false for it.
    if (auto it = sources_.find(id); it != sources_.end() && it->second.instrument) return nullptr;
    auto chain = source_chains_.find(id);
    return chain == source_chains_.end() ? nullptr : &chain->second;
}

bool RenderPlanCompiler::remove_slot(EffectChainPlan& chain, std::size_t slot) {
    if (slot >= chain.slots.size()) return false;
    // Later slots move down by one: after slot 1 of three is removed, the former slot 2 answers to
    // index 1, so indices held by a caller are stale.
    chain.slots.erase(chain.slots.begin() + static_cast<std::ptrdiff_t>(slot));
    return true;
}

bool RenderPlanCompiler::set_slot_bypassed(EffectChainPlan& chain, std::size_t slot, bool bypassed) {
    if (slot >= chain.slots.size()) return false;
    // The slot keeps its latency while bypassed. latency_samples() drops it,
    // held_latency_samples() does not, and compile works with the difference.
    chain.slots[slot].bypassed = bypassed;
    return true;
}

bool RenderPlanCompiler::append_master_effect(std::uint32_t latency_samples) {
    master_chain_.slots.push_back({latency_samples, false});
    return true;
}

bool RenderPlanCompiler::append_return_effect(std::uint8_t return_index, std::uint32_t latency_samples) {
    if (return_index >= return_chains_.size()) return false;
    return_chains_[return_index].slots.push_back({latency_samples, false});
    return true;
}

bool RenderPlanCompiler::append_folder_effect(std::uint8_t folder, std::uint32_t latency_samples) {
    if (folder >= folder_chains_.size()) return false;
    folder_chains_[folder].slots.push_back({latency_samples, false});
    return true;
}

bool RenderPlanCompiler::append_source_effect(AudioSourceId id, std::uint32_t latency_samples) {
    EffectChainPlan* chain = chain_of_source(id);
    if (chain == nullptr) return false;
    chain->slots.push_back({latency_samples, false});
    return true;
}

bool RenderPlanCompiler::remove_master_effect(std::size_t slot) { return remove_slot(master_chain_, slot); }

bool RenderPlanCompiler::remove_return_effect(std::uint8_t return_index, std::size_t slot) {
    // The range check has to stand left of the && so that the chain is not indexed with a bad
    // value.
    return return_index < return_chains_.size() && remove_slot(return_chains_[return_index], slot);
}

bool RenderPlanCompiler::remove_folder_effect(std::uint8_t folder, std::size_t slot) {
    return folder < folder_chains_.size() && remove_slot(folder_chains_[folder], slot);
}

bool RenderPlanCompiler::remove_source_effect(AudioSourceId id, std::size_t slot) {
    EffectChainPlan* chain = chain_of_source(id);
    return chain != nullptr && remove_slot(*chain, slot);
}

bool RenderPlanCompiler::set_master_effect_bypassed(std::size_t slot, bool bypassed) {
    return set_slot_bypassed(master_chain_, slot, bypassed);
}

bool RenderPlanCompiler::set_return_effect_bypassed(std::uint8_t return_index, std::size_t slot, bool bypassed) {
    return return_index < return_chains_.size() && set_slot_bypassed(return_chains_[return_index], slot, bypassed);
}

bool RenderPlanCompiler::set_folder_effect_bypassed(std::uint8_t folder, std::size_t slot, bool bypassed) {
    return folder < folder_chains_.size() && set_slot_bypassed(folder_chains_[folder], slot, bypassed);
}

bool RenderPlanCompiler::set_source_effect_bypassed(AudioSourceId id, std::size_t slot, bool bypassed) {
    EffectChainPlan* chain = chain_of_source(id);
    return chain != nullptr && set_slot_bypassed(*chain, slot, bypassed);
}

// Hands out the stored chain itself, so a change made through the pointer shows in the next
// compile. An index out of range gives null.
EffectChainPlan* RenderPlanCompiler::return_chain_plan(std::uint8_t return_index) noexcept {
    return return_index < return_chains_.size() ? &return_chains_[return_index] : nullptr;
}

EffectChainPlan* RenderPlanCompiler::folder_chain_plan(std::uint8_t folder) noexcept {
    return folder < folder_chains_.size() ? &folder_chains_[folder] : nullptr;
}

void RenderPlanCompiler::set_master_chain_slots(EffectChainPlan chain) { master_chain_ = std::move(chain); }

bool RenderPlanCompiler::set_return_chain_slots(std::uint8_t return_index, EffectChainPlan chain) {
    if (return_index >= return_chains_.size()) return false;
    return_chains_[return_index] = std::move(chain);
    return true;
}

bool RenderPlanCompiler::set_folder_chain_slots(std::uint8_t folder, EffectChainPlan chain) {
    if (folder >= folder_chains_.size()) return false;
    folder_chains_[folder] = std::move(chain);
    return true;
}

void RenderPlanCompiler::set_source_chain_slots(AudioSourceId id, EffectChainPlan chain) {
    // Unlike append_source_effect, this creates a missing chain and does not refuse instruments;
    // compile still does not apply a chain stored under an instrument's own id.
    source_chains_[id] = std::move(chain);
}

void RenderPlanCompiler::upstreams_of(AudioSourceId id, const BusMembers& members,
                                      std::vector<AudioSourceId>& out) const {
    const GraphInput* input = nullptr;
    // A track input hides a plugin audio input on the same id; only one of them is followed.
    // Inputs that are not tracks put no demand on the order.
    if (auto it = track_inputs_.find(id); it != track_inputs_.end()) {
        input = &it->second;
    } else if (auto plugin = plugin_audio_inputs_.find(id); plugin != plugin_audio_inputs_.end()) {
        input = &plugin->second;
    }
    if (input == nullptr || !input->is_track()) return;
    // The upstream track's output is its bus, complete once every source on
    // it has rendered, or its own source or instrument.
    if (auto path = track_signal_paths_.find(input->id); path != track_signal_paths_.end()) {
        // This assignment replaces what out held, so it has to come before the add calls, which
        // skip duplicates. For a bus with members 5 and 6, owner 5 and instrument 9, out becomes
        // 5, 6; then 5 is skipped and 9 is added.
        if (auto bus = members.find(path->second); bus != members.end()) out = bus->second;
    }
    const auto add = [&out](AudioSourceId source) {
        if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(source);
    };
    if (const std::optional<AudioSourceId> own = resolve_upstream_track_source(input->id)) add(*own);
    if (auto it = instrument_source_tracks_.find(input->id);
        it != instrument_source_tracks_.end() && sources_.contains(it->second)) {
        add(it->second);
    }
}

CompiledMixerGraph RenderPlanCompiler::compile() const {
    std::vector<AudioSourceId> ids;
    ids.reserve(sources_.size());
    for (const auto& entry : sources_) ids.push_back(entry.first);
    // Sorting makes the plan depend on the ids and not on the iteration order of the container;
    // bus members are then gathered in ascending order too.
    std::sort(ids.begin(), ids.end());
    BusMembers members;
    for (AudioSourceId id : ids) {
        if (const std::optional<AudioSourceId> owner = track_bus_owner(id)) members[*owner].push_back(id);
    }
    // Collected once, because both the ordering and the latency sums below read it.
    std::unordered_map<AudioSourceId, std::vector<AudioSourceId>> upstreams;
    for (AudioSourceId id : ids) {
        std::vector<AudioSourceId> found;
        upstreams_of(id, members, found);
        if (!found.empty()) upstreams.emplace(id, std::move(found));
    }
    std::vector<AudioSourceId> order;
    topo_sort_by_upstreams(
        ids,
        [&upstreams](AudioSourceId id, std::vector<AudioSourceId>& found) {
            if (auto it = upstreams.find(id); it != upstreams.end()) found = it->second;
        },
        order);

    std::vector<std::uint32_t> folder_latency(folder_chains_.size());
    std::vector<std::uint32_t> folder_held(folder_chains_.size());
    for (std::size_t i = 0; i < folder_chains_.size(); ++i) {
        folder_latency[i] = folder_chains_[i].latency_samples();
        folder_held[i] = folder_chains_[i].held_latency_samples();
    }

    std::vector<std::optional<AudioSourceId>> owners(order.size());
    std::unordered_map<AudioSourceId, std::size_t> last_member;
    for (std::size_t pos = 0; pos < order.size(); ++pos) {
        owners[pos] = track_bus_owner(order[pos]);
        // A later position overwrites an earlier one, which leaves the last member of each bus. If
        // the order is 7, 3, 8 and both 7 and 8 sit on bus 7, the value ends at 2 and the entry
        // for 8 finalises the bus.
        if (owners[pos]) last_member[*owners[pos]] = pos;
    }

    // Tap members per bus owner, gathered once instead of per finalising entry.
    std::unordered_map<AudioSourceId, std::vector<AudioSourceId>> track_tap_members;
    std::unordered_map<AudioSourceId, std::vector<AudioSourceId>> capture_tap_members;
    for (const auto& [source, track] : source_tracks_) {
        // This walks registrations, not planned sources, so a tap on a registered source that is
        // not planned is still served when another member finalises its bus.
        const std::optional<AudioSourceId> owner = track_bus_owner(source);
        if (!owner) continue;
        if (track_taps_.contains(source)) track_tap_members[*owner].push_back(source);
        if (capture_taps_.contains(source)) capture_tap_members[*owner].push_back(source);
    }
    // A tap on the bus owner itself carries the bus, whatever sources it sums.
    for (const auto& [owner, bus] : members) {
        if (!track_taps_.contains(owner)) continue;
        std::vector<AudioSourceId>& taps = track_tap_members[owner];
        // The owner may already be listed as a tapped member of its own bus, and must not be
        // listed twice.
        if (std::find(taps.begin(), taps.end(), owner) == taps.end()) taps.push_back(owner);
    }

    CompiledMixerGraph plan;
    plan.entries.reserve(order.size());
    plan.source_latency_samples.reserve(order.size());
    plan.folder_latency_samples.reserve(order.size());
    std::uint32_t running_max = 0;
    static const EffectChainPlan kNoChain;

    for (std::size_t pos = 0; pos < order.size(); ++pos) {
        const AudioSourceId s = order[pos];
        auto planned = sources_.find(s);
        if (planned == sources_.end()) core::fatal_invariant("render plan order names a source that is not planned");
        const std::optional<AudioSourceId>& owner = owners[pos];
        auto own_chain_it = source_chains_.find(s);
        const EffectChainPlan& own_chain = own_chain_it == source_chains_.end() ? kNoChain : own_chain_it->second;

        RenderPlanEntry entry;
        entry.source = s;
        entry.has_track_bus_owner = owner.has_value();
        entry.track_bus_owner = owner.value_or(AudioSourceId{});
        std::uint32_t latency = planned->second.latency_samples;
        // What the path would delay with its bypassed slots playing: the mix
        // aligns to that, so a bypass moves nothing (its dry signal waits instead).
        std::uint32_t bypassed = 0;
        // The owner's chain is the bus chain and is counted in the next block for every member.
        // Leaving the owner out here keeps it from being counted twice: with a chain of 64
        // samples, source 7 on bus 7 gets 64, not 128.
        entry.apply_source_chain =
            !planned->second.instrument && !(owner && *owner == s) && !own_chain.slots.empty();
        entry.finalizes_track_bus = owner && last_member.at(*owner) == pos;
        if (entry.apply_source_chain) {
            latency = saturating_add(latency, own_chain.latency_samples());
            bypassed = saturating_add(bypassed, own_chain.held_latency_samples() - own_chain.latency_samples());
        }
        if (owner) {
            if (auto owner_chain = source_chains_.find(*owner); owner_chain != source_chains_.end()) {
                latency = saturating_add(latency, owner_chain->second.latency_samples());
                bypassed = saturating_add(bypassed, owner_chain->second.held_latency_samples() -
                                                        owner_chain->second.latency_samples());
            }
        }
        if (auto up = upstreams.find(s); up != upstreams.end()) {
            std::uint32_t upstream_latency = 0;
            for (AudioSourceId u : up->second) {
                // Upstreams were handled earlier in the order, so their latency is stored. One
                // that is missing lies on a skipped cycle edge and adds nothing.
                if (auto it = plan.source_latency_samples.find(u); it != plan.source_latency_samples.end()) {
                    upstream_latency = std::max(upstream_latency, it->second);
                }
            }
            latency = saturating_add(latency, upstream_latency);
        }
        plan.source_latency_samples[s] = latency;

        std::uint32_t folder_path = 0;
        std::uint32_t folder_path_held = 0;
        auto folder = source_folders_.find(s);
        auto track = source_tracks_.find(s);
        const bool hardware_routed = hardware_routes_.source_ids.contains(s) ||
                                     (track != source_tracks_.end() && hardware_routes_.track_ids.contains(track->second));
        // A source routed to hardware, by its own id or by its track, bypasses the folders and
        // gets a folder latency of 0.
        if (!hardware_routed && folder != source_folders_.end()) {
            std::uint8_t current = folder->second;
            // Sums the folder and its ancestors. The bound ends the walk even if the parent links
            // formed a loop.
            for (std::size_t walked = 0; walked <= folder_chains_.size(); ++walked) {
                folder_path = saturating_add(folder_path, folder_latency[current]);
                folder_path_held = saturating_add(folder_path_held, folder_held[current]);
                const std::optional<std::uint8_t> parent = folder_parents_[current];
                if (!parent) break;
                current = *parent;
            }
        }
        plan.folder_latency_samples[s] = folder_path;
        // Take a source of 100 samples with an active slot of 20 and a bypassed one of 30: its
        // latency is 120, yet 150 enters the maximum. If that is the longest path it is
        // compensated by 30, and with the slot active by 0, so the total stays 150.
        running_max = std::max(running_max, saturating_add(saturating_add(latency, bypassed), folder_path_held));

        const AudioSourceId bus = owner.value_or(s);
        // The owner's sends go to each member of the bus; a source's own list counts only when the
        // owner has none.
        if (auto sends = track_sends_.find(bus); sends != track_sends_.end()) {
            entry.sends = sends->second;
        } else if (auto own = track_sends_.find(s); own != track_sends_.end()) {
            entry.sends = own->second;
        }

        // Only the last member carries the tap lists, since the bus sum is not complete before it.
        // Other members get neither lists nor flags, and a source without an owner is flagged
        // directly.
        if (entry.finalizes_track_bus) {
            if (!owner) core::fatal_invariant("finalized track bus has an owner");
            if (auto it = track_tap_members.find(*owner); it != track_tap_members.end()) {
                entry.track_tap_sources = it->second;
                std::sort(entry.track_tap_sources.begin(), entry.track_tap_sources.end());
            }
            if (auto it = capture_tap_members.find(*owner); it != capture_tap_members.end()) {
                entry.capture_tap_sources = it->second;
                std::sort(entry.capture_tap_sources.begin(), entry.capture_tap_sources.end());
            }
        } else if (!owner) {
            entry.is_track_tap = track_taps_.contains(s);
            entry.is_capture_tap = capture_taps_.contains(s);
        }
        entry.has_source_chain = entry.apply_source_chain;
        plan.entries.push_back(std::move(entry));
    }

    plan.return_latency_samples.reserve(return_chains_.size());
    for (const EffectChainPlan& chain : return_chains_) {
        // Return chains count without their bypassed slots, and their maximum is kept apart from
        // max_latency_samples.
        const std::uint32_t latency = chain.latency_samples();
        plan.return_latency_samples.push_back(latency);
        plan.max_return_latency_samples = std::max(plan.max_return_latency_samples, latency);
    }
    // The floor can raise the maximum but not lower it. It must be settled before the loop below,
    // because compensation_for reads it from the plan: with a floor of 500, a source whose path is
    // 120 waits 380.
    plan.max_latency_samples = std::max(running_max, latency_floor_samples_);
    for (RenderPlanEntry& entry : plan.entries) entry.compensation_frames = plan.compensation_for(entry.source);

    std::unordered_set<AudioSourceId> fed;
    for (const RenderPlanEntry& entry : plan.entries) {
        if (entry.is_track_tap) fed.insert(entry.source);
        fed.insert(entry.track_tap_sources.begin(), entry.track_tap_sources.end());
    }
    for (AudioSourceId tap : track_taps_) {
        // A tap ends up here when no entry flags it or lists it, for example when its id is
        // neither planned nor on a bus that gets finalised.
        if (!fed.contains(tap)) plan.unfed_track_taps.push_back(tap);
    }
    std::sort(plan.unfed_track_taps.begin(), plan.unfed_track_taps.end());
    return plan;
}

} // namespace daw::audio_graph
