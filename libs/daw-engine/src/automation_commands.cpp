/*
 * Turns gain, pan and plug-in parameter automation into commands for the audio side. Each value
 * first becomes an `AutomationChange`, which is then wrapped as a `MasterCommand` or, in
 * `automation_change`, returned as it is. Gain and pan take one of two forms, depending on whether
 * the source is the track's own input.
 */
#include "daw/engine/automation_commands.hpp"

#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/automation_scheduler.hpp"

#include <utility>
#include <variant>

namespace daw::engine {

namespace {

namespace automation_target = scheduler::automation_target;

using AutomationChange = MasterCommand::AutomationChange;

// A track's input source id is derived from its track id. A match means that the change concerns
// the whole track and is addressed by track id; any other source is addressed by its own id.
bool addresses_whole_track(const std::string& track_id, core::AudioSourceId source) noexcept {
    return track_input_source_id(track_id) == source;
}

AutomationChange track_gain_change(std::string track_id, core::AudioSourceId source, std::uint32_t sample_offset,
                                   float gain_db) {
    if (addresses_whole_track(track_id, source)) {
        // Drops spare capacity before the string travels inside the command.
        track_id.shrink_to_fit();
        return MasterCommand::SetTrackOwnerGainDbAt{gain_db, sample_offset, std::move(track_id)};
    }
    return MasterCommand::SetTrackGainDbAt{gain_db, sample_offset, source};
}

AutomationChange track_pan_change(std::string track_id, core::AudioSourceId source, std::uint32_t sample_offset,
                                  float pan) {
    if (addresses_whole_track(track_id, source)) {
        track_id.shrink_to_fit();
        return MasterCommand::SetTrackOwnerPanAt{pan, sample_offset, std::move(track_id)};
    }
    return MasterCommand::SetTrackPanAt{pan, sample_offset, source};
}

// Gain and pan values go through the scheduler's conversions first, while a plug-in parameter
// receives the value unchanged.
AutomationChange change_at(const scheduler::CompiledAutomationTarget& target, float value,
                           std::uint32_t sample_offset) {
    struct Visitor {
        float value;
        std::uint32_t offset;
        AutomationChange operator()(const automation_target::TrackGain& t) const {
            return track_gain_change(t.track_id, t.source, offset, scheduler::automation_gain_db(value));
        }
        AutomationChange operator()(const automation_target::TrackPan& t) const {
            return track_pan_change(t.track_id, t.source, offset, scheduler::automation_pan(value));
        }
        AutomationChange operator()(const automation_target::PluginParameter& t) const {
            return MasterCommand::SetPluginParameter{t.slot, t.parameter_id, value, offset, t.source};
        }
    };
    return std::visit(Visitor{value, sample_offset}, target);
}

// Visits by mutable reference so that the alternative, with any track id it owns, is moved rather
// than copied.
MasterCommand as_command(AutomationChange change) {
    return std::visit([](auto& alternative) { return MasterCommand(std::move(alternative)); }, change);
}

} // namespace

MasterCommand track_gain_command(std::string track_id, core::AudioSourceId source, std::uint32_t sample_offset,
                                 float gain_db) {
    return as_command(track_gain_change(std::move(track_id), source, sample_offset, gain_db));
}

MasterCommand track_pan_command(std::string track_id, core::AudioSourceId source, std::uint32_t sample_offset,
                                float pan) {
    return as_command(track_pan_change(std::move(track_id), source, sample_offset, pan));
}

MasterCommand automation_command(const scheduler::CompiledAutomationTarget& target, float value,
                                 std::uint32_t sample_offset) {
    return as_command(change_at(target, value, sample_offset));
}

// The offset of 0 is only a filler for scheduled changes: `HeldAutomation::apply_due` works out
// the real one from the change's sample time and the block's start.
AutomationChange automation_change(const scheduler::CompiledAutomationTarget& target, float value) {
    return change_at(target, value, 0);
}

} // namespace daw::engine
