#pragma once
// The playback session the engine worker runs: the session coordinator with
// its project MIDI input connections and its autosave runtime, seen through
// `PlaybackSessionPort`. `coordinator_session_factory` gives the factory
// `Engine::start` takes; the session it builds lives on the worker thread and
// is used there only. MIDI input ports open once the worker names their roles
// or installs a project, their messages posted to the worker as
// `Command::MidiInput`. Nothing here fails towards the worker: ports that do
// not open and autosaves that cannot run are reported on standard error.

#include "korvanel/engine_worker/playback_session_port.hpp"

#include "korvanel/playback/autosave_runtime.hpp"
#include "korvanel/playback/midi_input_runtime.hpp"
#include "korvanel/playback/monotonic_clock.hpp"

#include "korvanel/recovery/autosave_store.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvanel::engine_worker {

// Makes the opener of the project's MIDI input ports, whose messages go to `post`.
using MidiInputOpenerFactory = std::function<playback::MidiInputOpener(playback::MidiInputPost post)>;

struct CoordinatorSessionOptions {
    // None: the session never autosaves.
    std::optional<std::string> autosave_dir;
    // Required with a folder.
    std::shared_ptr<recovery::AutosaveStore> autosave_store;
    // The system's MIDI layer unless a test gives its own.
    MidiInputOpenerFactory midi_input_opener = playback::system_midi_input_opener;
    std::shared_ptr<const playback::MonotonicClock> time = playback::steady_monotonic_clock();
    playback::AutosaveThreadSpawner spawn_autosave = playback::default_autosave_thread_spawner();
    // Where replaced project documents are freed; none: on the worker.
    playback::ReplacedProjectRelease release_replaced_project;
};

// Each call of the factory builds a fresh session over `options`. The
// session takes its recording latency from the registry the worker hands it.
[[nodiscard]] PlaybackSessionFactory coordinator_session_factory(CoordinatorSessionOptions options);

} // namespace korvanel::engine_worker
