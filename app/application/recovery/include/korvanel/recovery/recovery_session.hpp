#pragma once
// Crash-recovery sessions. Beginning one loads the newest recoverable autosave,
// silences the engine (master gain 0, clock loading), probes every plug-in slot
// of the project, bypasses and mutes what is broken, reports each failure as
// "recovery:plugin-failed" and keeps the repaired project under a new id until
// the session is committed or aborted. The engine stays silent while any
// session is open; the last one to end restores the master gain found before
// the first began and stops the clock, and a begin that fails restores the gain
// and clock state it changed. Command threads; the session table and the
// silence bookkeeping each have their own mutex, never held together and never
// held while plug-ins are probed.

#include "korvanel/recovery/make_broken_plugin_ref.hpp"
#include "korvanel/recovery/recovery_services.hpp"

#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_write.hpp"

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::recovery {

namespace json = daw::core::json;

struct RecoverySession {
    std::string session_id{}; // a version-4 UUID, lower case
    project::ProjectLoadEnvelope load{};
    std::vector<BrokenPluginRef> broken_plugins{};
};

// {"sessionId", "load", "brokenPlugins"}.
void write_json(json::JsonWriter& writer, const RecoverySession& session);

// The open sessions of the application (registered state).
class RecoverySessionState {
public:
    RecoverySessionState() = default;
    RecoverySessionState(const RecoverySessionState&) = delete;
    RecoverySessionState& operator=(const RecoverySessionState&) = delete;

    [[nodiscard]] std::size_t open_sessions() const;

    struct ActiveSession {
        project::ProjectLoadEnvelope load;
        std::string project_key;
        bool silenced_engine = false; // it holds the engine silent until it ends
    };

private:
    friend class RecoverySessionAccess;
    struct FoundEngineState {
        std::optional<float> master_gain;
        std::optional<AudioClockState> clock;
    };

    mutable std::mutex sessions_mutex_;
    std::map<std::string, ActiveSession, std::less<>> sessions_;

    std::mutex silence_mutex_;
    std::size_t silencing_sessions_ = 0;
    FoundEngineState found_{};
};

struct RecoveryServices {
    RecoveryAutosaves& autosaves;
    RecoveryEngine& engine;
    RecoveryPluginHost& host;
    RecoveryEventSink& events;
};

[[nodiscard]] std::expected<RecoverySession, std::string> begin_recovery_session(
    RecoverySessionState& state, const RecoveryServices& services, std::string_view project_id,
    std::span<const project::ProjectMigrationDevice> inventory);

// Both fail with "session {} not found" for an unknown or ended session.
[[nodiscard]] std::expected<void, std::string> commit_recovery(RecoverySessionState& state,
                                                               const RecoveryServices& services,
                                                               std::string_view session_id);
// Discarding the autosaves too ignores its errors.
[[nodiscard]] std::expected<void, std::string> abort_recovery(RecoverySessionState& state,
                                                              const RecoveryServices& services,
                                                              std::string_view session_id, bool discard_autosave_too);

[[nodiscard]] std::expected<void, std::string> confirm_recovery_completed(RecoveryAutosaves& autosaves,
                                                                          std::string_view project_id);

} // namespace korvanel::recovery
