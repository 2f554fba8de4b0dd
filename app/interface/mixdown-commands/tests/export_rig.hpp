#pragma once
// Test support for the export bodies: an application handle whose data
// folder is a fresh temporary folder (its events recorded), a plug-in host of
// fake plug-ins behind the registered host state, an engine state without an
// engine, the export state, and a stamp clock the test sets. The plug-in
// "/gate.vst3" holds the render in its first block until the gate opens.

#include "mixdown_rig.hpp"

#include "korvanel/mixdown_commands/mixdown_commands.hpp"

#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell/event_recorder.hpp"

#include "daw/core/json_parse.hpp"

#include <condition_variable>
#include <mutex>

namespace korvanel::mixdown_commands::testing {

using namespace mixdown::testing;
using namespace std::chrono_literals;

// Holds every process call until opened; counts the calls that waited.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_for_a_render() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return waiting > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

inline void add_gate(FakePluginHost& host, const std::shared_ptr<Gate>& gate) {
    host.add("/gate.vst3", [gate] {
        return FakePlugin::make({.name = "Gate", .process = [gate](daw::plugin_api::PluginProcessBlock& block) {
                                     gate->pass();
                                     return FakePlugin::pass_through()(block);
                                 }});
    });
}

inline shell::AppSettings settings_with_data(const fs::path& data) {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{data, std::unexpected(std::string("no cache")),
                                         std::unexpected(std::string("no resources"))};
    return settings;
}

class ExportRig {
public:
    ExportRig() { add_gate(*host, gate); }

    [[nodiscard]] ExportServices services() {
        return {app, state, engine, plugins, [this] { return stamp; }};
    }
    [[nodiscard]] fs::path data() const { return folder.path() / "data"; }

    // A project of one audio track "t" whose clip plays 0.5 from beat 0 for `beats`.
    project::Project one_clip(double beats = 1.0) {
        project::Project p = empty_project();
        p.model.tracks.push_back(audio_track(
            "t", {audio_clip("c", 0, beats, constant_clip(folder.path() / "clip.wav",
                                                          static_cast<std::uint64_t>(beats * kFramesPerBeat), 0.5f))}));
        return p;
    }
    // The same with the gate as the track's insert, which mixdowns, stems and bounces keep.
    project::Project gated(double beats = 1.0) {
        project::Project p = one_clip(beats);
        std::get<project::AudioTrack>(p.model.tracks[0]).effects.push_back(plugin_slot("gate", "/gate.vst3"));
        return p;
    }

    // The payloads of the "mixdown:progress" events since the last call, parsed.
    std::vector<daw::core::json::Value> progress() {
        std::vector<daw::core::json::Value> payloads;
        const std::vector<shell::Event>& all = events.events();
        for (; seen_ < all.size(); ++seen_) {
            if (all[seen_].name == "mixdown:progress") payloads.push_back(daw::core::json::parse(all[seen_].payload).value());
        }
        return payloads;
    }

    daw::testing::TemporaryFolder folder{"mixdown-commands"};
    shell::AppBuilder builder{settings_with_data(folder.path() / "data")};
    shell::AppHandle app = builder.handle();
    shell::EventRecorder events{app.events()};
    std::shared_ptr<FakePluginHost> host = std::make_shared<FakePluginHost>();
    plugin_runtime::PluginHostState plugins{host};
    audio_engine::AudioEngineState engine;
    MixdownState state;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::uint64_t stamp = 1'700'000'000'000;

private:
    std::size_t seen_ = 0;
};

} // namespace korvanel::mixdown_commands::testing
