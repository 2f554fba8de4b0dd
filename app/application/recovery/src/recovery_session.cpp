/*
 * Opens a project's autosave with the engine muted, tries its plug-ins and hands the repaired
 * project to the caller. A begin loads the autosave, silences the engine, probes the plug-ins,
 * then stores the session under a new id. Commit and abort both take that session out of the table
 * and let go of its silence. Sessions may overlap, so silence is counted and the engine is given
 * back only when the last holder is done. The count and the session table have separate mutexes,
 * which are not held together here.
 */
#include "korvanel/recovery/recovery_session.hpp"

#include "korvanel/recovery/recovery_probe.hpp"

#include "daw/core/uuid_v4.hpp"

namespace korvanel::recovery {

// The silence bookkeeping of the session table: the first session to silence
// the engine remembers what it found, the last one to end puts the gain back.
class RecoverySessionAccess {
public:
    // The result says whether this session now holds a share of the silence. Exactly one `release`
    // must follow each true, and none may follow a false.
    static bool silence(RecoverySessionState& state, RecoveryEngine& engine) {
        const std::lock_guard lock(state.silence_mutex_);
        const auto gain = engine.master_gain();
        if (!gain) return false; // no engine runs
        // Only the first session records what it found. A second one would read the muted gain 0
        // and the Loading clock, and putting those back would leave the engine silent for good.
        if (state.silencing_sessions_ == 0) state.found_ = {gain, engine.clock_state()};
        ++state.silencing_sessions_;
        engine.set_master_gain(0.0F);
        engine.set_clock_state(AudioClockState::Loading);
        return true;
    }

    // `ended` says whether a session ends (the clock then stops) or a begin failed
    // (the clock goes back to what it was).
    static void release(RecoverySessionState& state, RecoveryEngine& engine, bool ended) {
        const std::lock_guard lock(state.silence_mutex_);
        // With two sessions open, the first release takes the count from 2 to 1 and returns; the
        // second reaches 0 and restores the engine.
        if (state.silencing_sessions_ == 0 || --state.silencing_sessions_ > 0) return;
        engine.set_master_gain(state.found_.master_gain.value_or(1.0F));
        engine.set_clock_state(ended ? AudioClockState::Stopped : state.found_.clock.value_or(AudioClockState::Stopped));
        state.found_ = {};
    }

    static void store(RecoverySessionState& state, std::string id, RecoverySessionState::ActiveSession session) {
        // Held only for the table change, so lookups do not wait for the engine calls made under
        // the silence mutex.
        const std::lock_guard lock(state.sessions_mutex_);
        state.sessions_.insert_or_assign(std::move(id), std::move(session));
    }

    // Finding and removing happen under one lock, so when two callers end the same session only
    // one gets it and the silence is released once.
    static std::optional<RecoverySessionState::ActiveSession> take(RecoverySessionState& state, std::string_view id) {
        const std::lock_guard lock(state.sessions_mutex_);
        const auto found = state.sessions_.find(id);
        if (found == state.sessions_.end()) return std::nullopt;
        auto session = std::move(found->second);
        state.sessions_.erase(found);
        return session;
    }
};

namespace {

void emit_status(RecoveryEventSink& events, std::string_view status) {
    std::string payload;
    auto writer = json::JsonWriter::compact(payload);
    writer.begin_object();
    writer.field("status", status);
    writer.end_object();
    events.emit_event("audio:status-changed", std::move(payload));
}

// Puts the engine back as it was found unless the session took over the silence.
class SilenceGuard {
public:
    SilenceGuard(RecoverySessionState& state, const RecoveryServices& services, bool silenced)
        : state_(state), services_(services), silenced_(silenced) {}
    SilenceGuard(const SilenceGuard&) = delete;
    SilenceGuard& operator=(const SilenceGuard&) = delete;
    // Covers the early return in the begin function: the clock goes back to what was found, and
    // the "loading" status already sent is followed by "stopped" even when no engine was running.
    ~SilenceGuard() {
        if (armed_) {
            if (silenced_) RecoverySessionAccess::release(state_, services_.engine, false);
            emit_status(services_.events, "stopped");
        }
    }
    // After this the stored session owes the release, and the destructor does nothing.
    void hand_over() noexcept { armed_ = false; }

private:
    RecoverySessionState& state_;
    const RecoveryServices& services_;
    bool silenced_;
    bool armed_ = true;
};

// Walks tracks, then the master, return and folder buses. A broken plug-in is bypassed and its
// owner muted, so the project does not play on with a processor missing. Existing mutes are set
// but never cleared.
void recover_project(daw::plugin_api::PluginHost& host, ProbeSettings settings, project::ProjectModel& model,
                     std::vector<BrokenPluginRef>& broken) {
    for (auto& track : model.tracks) {
        if (auto* audio = std::get_if<project::AudioTrack>(&track)) {
            if (recover_effect_chain(host, settings, audio->id, "fx", audio->effects, broken)) audio->mute = true;
        } else if (auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            bool mute = false;
            if (instrument->instrument) {
                auto result = probe_plugin_for_recovery(host, settings, instrument->id, "instrument", *instrument->instrument);
                // A lost state falls through: it is reported below, but the instrument is neither
                // bypassed nor muted.
                if (result.outcome == ProbeOutcome::Broken) {
                    instrument->instrument->bypassed = true;
                    mute = true;
                }
                if (result.ref) broken.push_back(std::move(*result.ref));
            }
            for (std::size_t position = 0; position < instrument->midi_processors.size(); ++position) {
                std::string label = "midi-fx-";
                label += std::to_string(position);
                auto& slot = instrument->midi_processors[position];
                auto result = probe_plugin_for_recovery(host, settings, instrument->id, label, slot);
                if (result.outcome == ProbeOutcome::Broken) {
                    slot.bypassed = true;
                    // A missing MIDI processor only stops shaping the notes; a
                    // failing one could leave the instrument in a bad state.
                    if (result.ref->failure_kind != BrokenPluginFailureKind::NotFound) mute = true;
                }
                // The record is moved only here, after its failure kind has been read above.
                if (result.ref) broken.push_back(std::move(*result.ref));
            }
            if (recover_effect_chain(host, settings, instrument->id, "fx", instrument->effects, broken)) mute = true;
            if (mute) instrument->mute = true;
        }
    }
    if (recover_effect_chain(host, settings, model.master_bus.id, "master-fx", model.master_bus.effects, broken)) {
        model.master_bus.mute = true;
    }
    for (auto& bus : model.return_buses) {
        if (recover_effect_chain(host, settings, bus.id, "return-fx", bus.effects, broken)) bus.mute = true;
    }
    for (auto& bus : model.folder_buses) {
        if (recover_effect_chain(host, settings, bus.id, "folder-fx", bus.effects, broken)) bus.mute = true;
    }
}

std::string session_not_found(std::string_view id) {
    std::string text = "session ";
    text += id;
    text += " not found";
    return text;
}

// The session is taken first, so an unknown or already ended id changes nothing in the engine and
// sends no status.
std::expected<RecoverySessionState::ActiveSession, std::string> end_session(RecoverySessionState& state,
                                                                             const RecoveryServices& services,
                                                                             std::string_view session_id) {
    auto session = RecoverySessionAccess::take(state, session_id);
    if (!session) return std::unexpected(session_not_found(session_id));
    // A session begun without an engine holds no share. Releasing for it could use up the share of
    // another session and unmute too early.
    if (session->silenced_engine) RecoverySessionAccess::release(state, services.engine, true);
    emit_status(services.events, "stopped");
    return std::move(*session);
}

} // namespace

std::size_t RecoverySessionState::open_sessions() const {
    const std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

void write_json(json::JsonWriter& writer, const RecoverySession& session) {
    writer.begin_object();
    writer.field("sessionId", session.session_id);
    writer.field("load", session.load);
    writer.field("brokenPlugins", session.broken_plugins);
    writer.end_object();
}

std::expected<RecoverySession, std::string> begin_recovery_session(
    RecoverySessionState& state, const RecoveryServices& services, std::string_view project_id,
    std::span<const project::ProjectMigrationDevice> inventory) {
    // Loading comes before the silencing, so a missing or unreadable autosave leaves the engine
    // and its status untouched.
    auto load = services.autosaves.load_autosave(project_id, inventory);
    if (!load) return std::unexpected(std::move(load.error()));

    ProbeSettings settings;
    // Plug-ins are tried with the settings of the open device, or with the defaults when no engine
    // runs. A reported buffer of 0 frames is raised to 1.
    if (const auto config = services.engine.device_config()) {
        settings = {config->sample_rate, std::max<std::uint32_t>(config->buffer_frames, 1)};
    }
    const bool silenced = RecoverySessionAccess::silence(state, services.engine);
    emit_status(services.events, "loading");
    // Must follow the silencing, since it needs to know whether there is a share to release.
    SilenceGuard guard(state, services, silenced);

    auto host = services.host.shared_host();
    if (!host) return std::unexpected(std::move(host.error()));

    RecoverySession session;
    recover_project(**host, settings, load->project.model, session.broken_plugins);
    // One event goes out for each record, lost states included, before the caller gets the
    // session.
    for (const auto& ref : session.broken_plugins) {
        std::string payload;
        auto writer = json::JsonWriter::compact(payload);
        writer.value(ref);
        services.events.emit_event("recovery:plugin-failed", std::move(payload));
    }

    session.session_id = daw::core::new_uuid_v4();
    // The table keeps a copy of the repaired load. It is made while `load` is still whole, which
    // is why the move into the result comes last.
    RecoverySessionAccess::store(state, session.session_id,
                                 {project::ProjectLoadEnvelope(*load), std::string(project_id), silenced});
    // Only after the session is stored, when its id can be used to end the silence.
    guard.hand_over();
    session.load = std::move(*load);
    return session;
}

std::expected<void, std::string> commit_recovery(RecoverySessionState& state, const RecoveryServices& services,
                                                 std::string_view session_id) {
    auto ended = end_session(state, services, session_id);
    // A commit only ends the session; the autosave stays until recovery is confirmed.
    if (!ended) return std::unexpected(std::move(ended.error()));
    return {};
}

std::expected<void, std::string> abort_recovery(RecoverySessionState& state, const RecoveryServices& services,
                                                std::string_view session_id, bool discard_autosave_too) {
    auto ended = end_session(state, services, session_id);
    if (!ended) return std::unexpected(std::move(ended.error()));
    // Uses the key saved at the beginning, as the caller passes only a session id. The result of
    // the discard is ignored: the session has ended by then, so the abort still succeeds.
    if (discard_autosave_too) (void)services.autosaves.discard_autosave(ended->project_key);
    return {};
}

// Works from the project id alone and needs no open session, so it can follow a commit that has
// already removed one.
std::expected<void, std::string> confirm_recovery_completed(RecoveryAutosaves& autosaves, std::string_view project_id) {
    return autosaves.discard_autosave(project_id);
}

} // namespace korvanel::recovery
