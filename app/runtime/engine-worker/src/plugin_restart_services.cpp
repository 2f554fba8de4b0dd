/*
 * Gives the audio engine's restart code access to the plug-in state that it has to list, lock and
 * clear. The services share ownership of the instance map, the registries and the engine, and
 * plugin_restart_services refuses to build them unless all are present. The clear methods are
 * separate steps, so the caller decides their order and which lock is held meanwhile.
 */
#include "korvanel/engine_worker/plugin_restart_services.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::engine_worker {

namespace {

// Holds no state of its own beyond the shared pointers and the window callback, and uses them
// without null checks, relying on the check in plugin_restart_services.
class PluginRestartServices final : public audio_engine::RestartServices {
public:
    PluginRestartServices(std::shared_ptr<plugin_runtime::PluginInstanceMap> instances,
                          std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters,
                          std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies,
                          std::shared_ptr<const daw::engine::PanicMonitorRegistry> panic_monitors,
                          std::shared_ptr<Engine> engine,
                          std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread,
                          audio_engine::PrepareWindowRetirement windows)
        : instances_(std::move(instances)),
          parameters_(std::move(parameters)),
          latencies_(std::move(latencies)),
          panic_monitors_(std::move(panic_monitors)),
          engine_(std::move(engine)),
          main_thread_(std::move(main_thread)),
          windows_(std::move(windows)) {}

    std::expected<std::unique_ptr<audio_engine::WindowRetirementBatch>, daw::audio_api::AudioError>
    prepare_window_retirement() override {
        // The callback runs anew for each call, and its error is passed on unchanged.
        return windows_();
    }
    // The panic monitor knows the track of instruments and inserts; a MIDI
    // processor hangs on an instrument, whose track it shares.
    std::vector<audio_engine::LivePluginInstance> live_instances() const override {
        using Kind = plugin_runtime::PluginInstanceKind;
        // Maps instance id to track id, so that the loop below needs one lookup per plug-in
        // instead of a search through the monitors.
        std::unordered_map<std::string, std::string> tracks;
        for (const auto& [instance_id, entry] : panic_monitors_->entries()) {
            tracks.emplace(instance_id, entry->track_id);
        }
        std::vector<audio_engine::LivePluginInstance> live;
        // Kept for the whole loop because the owner of a MIDI processor is looked up in the same
        // entries.
        const auto entries = instances_->entries();
        for (const auto& [source, kind] : *entries) {
            const auto params = parameters_->find(source);
            // The instance id comes from the parameter registry, so a source without an entry
            // there cannot be named and is left out. This also means the list has to be taken
            // before clear_parameter_registry runs.
            if (!params) continue;
            std::string track_id;
            if (const auto known = tracks.find(params->instance_id); known != tracks.end()) {
                track_id = known->second;
            } else if (const auto* processor = std::get_if<Kind::MidiProcessor>(&kind.value)) {
                // The owner is itself a key into the entries. For a processor whose owner is
                // source 7, entry 7 is looked up, and if it is an instrument on track "a", the
                // processor is listed under "a".
                const auto owner = entries->find(processor->owner);
                const auto* instrument =
                    owner == entries->end() ? nullptr : std::get_if<Kind::Instrument>(&owner->second.value);
                if (instrument) track_id = instrument->track_id;
            }
            // An instance whose track could not be found is still listed, with an empty track id.
            live.push_back({params->instance_id, std::move(track_id)});
        }
        // Sorted by instance id, so the result does not depend on the iteration order of the map.
        std::ranges::sort(live, {}, &audio_engine::LivePluginInstance::instance_id);
        return live;
    }
    void clear_parameter_registry() override { parameters_->clear(); }
    void clear_latency_registry() override { latencies_->clear(); }
    // Clears the entries alone. Effect chains and MIDI processor chains are separate tables of the
    // same map and have their own methods below.
    void clear_instance_entries() override { instances_->entries()->clear(); }
    void clear_effect_chains() override { instances_->effect_chains()->clear(); }
    void clear_midi_processor_chains() override { instances_->midi_processor_chains()->clear(); }
    // The lock passes to the caller and lasts as long as the caller keeps it. The other methods
    // here do not take it themselves.
    std::unique_lock<std::mutex> lock_instance_operations() override {
        return instances_->lock_operation(*main_thread_);
    }
    // Sends a default-constructed compensation command. The result is ignored, so the caller does
    // not learn whether the engine accepted it.
    void send_empty_delay_compensation() override {
        (void)engine_->send(Command::InstallDelayCompensation{});
    }

private:
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances_;
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters_;
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies_;
    std::shared_ptr<const daw::engine::PanicMonitorRegistry> panic_monitors_;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread_;
    audio_engine::PrepareWindowRetirement windows_;
};

} // namespace

std::shared_ptr<audio_engine::RestartServices> plugin_restart_services(
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances,
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters,
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies,
    std::shared_ptr<const daw::engine::PanicMonitorRegistry> panic_monitors, std::shared_ptr<Engine> engine,
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread,
    audio_engine::PrepareWindowRetirement windows) {
    // Checked once here, so that a missing service shows up at construction and not in the middle
    // of a restart. An empty window callback counts as missing too.
    if (!instances || !parameters || !latencies || !panic_monitors || !engine || !main_thread || !windows) {
        daw::core::fatal_invariant("plug-in restart services are incomplete");
    }
    return std::make_shared<PluginRestartServices>(std::move(instances), std::move(parameters), std::move(latencies),
                                                   std::move(panic_monitors), std::move(engine), std::move(main_thread),
                                                   std::move(windows));
}

} // namespace korvanel::engine_worker
