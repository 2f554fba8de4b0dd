/*
 * Converts transport commands to master commands and destroys the plug-ins that a command still
 * carries when it was never applied. That second job belongs on the control thread and comes
 * before the command itself is destroyed.
 */
#include "daw/engine/master_command.hpp"

namespace daw::engine {

namespace {

// A carried source that is an instrument node keeps plug-ins alive.
void destroy_source_plugins(audio_api::AudioSource* source) {
    if (source == nullptr) return;
    if (auto* node = dynamic_cast<PluginInstrumentNode*>(source->as_any_mut())) node->destroy_plugins();
}

void destroy_update_plugins(AudioSourceUpdate& update) {
    // Other kinds of update are left alone.
    if (update.kind == AudioSourceUpdate::Kind::Replace) destroy_source_plugins(update.source.get());
}

} // namespace

MasterCommand::MasterCommand(MasterCommand&&) noexcept = default;
MasterCommand& MasterCommand::operator=(MasterCommand&&) noexcept = default;
MasterCommand::~MasterCommand() = default;

// Each transport alternative is moved into a `MasterCommand` of the same type, so nothing it owns
// is copied.
MasterCommand to_master_command(TransportCommand command) noexcept {
    return std::visit([](auto& alternative) { return MasterCommand(std::move(alternative)); }, command);
}

// At most one branch matches, as the command holds a single alternative. Commands not named here
// are left untouched, and null sources, nodes and instances are skipped.
void MasterCommand::destroy_owned_plugins_on_control_thread() {
    if (auto* c = std::get_if<AddSource>(&value)) {
        destroy_source_plugins(c->source.get());
    } else if (auto* c = std::get_if<AddClipSource>(&value)) {
        destroy_source_plugins(c->source.get());
    } else if (auto* c = std::get_if<AddInstrumentSource>(&value)) {
        if (c->node) c->node->destroy_plugins();
    } else if (auto* c = std::get_if<AppendPluginSlot>(&value)) {
        if (c->instance) (void)c->instance->destroy();
    } else if (auto* c = std::get_if<SetTrackInput>(&value)) {
        destroy_update_plugins(c->update);
    } else if (auto* c = std::get_if<SetPluginAudioInput>(&value)) {
        destroy_update_plugins(c->update);
    } else if (auto* c = std::get_if<ReplaceProjectRuntime>(&value)) {
        if (!c->replacement) return;
        ProjectRuntimeReplacement& r = *c->replacement;
        while (!r.instrument_node_ids.empty()) {
            const AudioSourceId id = r.instrument_node_ids.back();
            // The id is removed before its source is reclaimed, so a second call would not reclaim
            // the same node again.
            r.instrument_node_ids.pop_back();
            if (audio_api::AudioSource* source = r.mixer.get_source_mut(id)) source->reclaim_on_control_thread();
        }
        if (!r.plugins_destroyed) {
            // The flag is set first and stays with the replacement, so its effect chains are
            // destroyed only once.
            r.plugins_destroyed = true;
            r.mixer.destroy_plugin_effect_chains();
        }
    }
}

} // namespace daw::engine
