// The project commands against the 16 ms frame: "save_project" of a 50 MB
// document through the command, called in the process and sent over the
// control socket as the user interface does, each next to
// `persistence::save_project` alone, the
// latency of "file_metadata" while such a save runs, "load_project" of the
// same document (synchronous, so its time is command-thread time), and
// "begin_recovery_session" of a project holding 200 plug-ins in a scripted host.

#include "fake_recovery_services.hpp"
#include "running_dispatcher.hpp"

#include "korvanel/control/control_client.hpp"
#include "korvanel/control/control_server.hpp"
#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project/default_project.hpp"
#include "korvanel/recovery/recovery_session.hpp"
#include "korvanel/ui/autosave_commands.hpp"
#include "korvanel/ui/recovery_commands.hpp"

#include "daw/core/json_write.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace shell = korvanel::shell;
namespace ui = korvanel::ui;
namespace project = korvanel::project;
namespace persistence = korvanel::persistence;
namespace json = daw::core::json;
using Clock = std::chrono::steady_clock;

// The folder is made once, on the first call, and later calls return the same path. The process id
// in its name keeps two benchmark processes running at once out of each other's files.
const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("korvanel-project-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A MIDI project whose pretty file form is about `megabytes` MB.
project::Project project_of(std::size_t megabytes) {
    // The default project serves as a shell: its tracks are cleared, so the single MIDI track
    // added below accounts for nearly all of the document's size.
    auto result = project::Project::new_default();
    result.model.tracks.clear();
    auto track = project::default_midi_track("m1", "Notes", "#fff", 0);
    project::MidiClip clip;
    clip.id = "c1";
    clip.length_beats = 4096;
    // This takes about 160 bytes of file text per note, so 50 MB gives 50 * 1,000,000 / 160 =
    // 312,500 notes. It is an estimate; the benchmarks that report document_MB read the real size
    // from the written file.
    const std::size_t notes = megabytes * 1'000'000 / 160;
    for (std::size_t i = 0; i < notes; ++i) {
        project::MidiNote note;
        note.id = "n" + std::to_string(i);
        // The pitch wraps to stay within MIDI's 0 to 127: note 127 gets pitch 127, note 128 gets 0
        // again.
        note.pitch = static_cast<std::uint8_t>(i % 128);
        note.velocity = 100;
        note.start_beat = static_cast<double>(i) * 0.25;
        note.length_beats = 0.25;
        clip.notes.push_back(std::move(note));
    }
    // The clip must hold all its notes before this move, and the track its clip before the next
    // one, since the moved-from objects are not used again.
    track.clips.push_back(std::move(clip));
    result.model.tracks.push_back(std::move(track));
    return result;
}

// The application's routes with the save gate and the capture port, its data
// folder in the scratch folder.
struct RunningApp {
    bench::RunningDispatcher running;

    // `adjust` lets a benchmark add services after the two that every application here gets; an
    // empty one is skipped. The lambda holds it by reference, so it may be used only while this
    // constructor runs.
    explicit RunningApp(const std::function<void(shell::AppBuilder&)>& adjust = {})
        : running(settings(), [&](shell::AppBuilder& builder) {
              builder.manage(std::make_shared<persistence::ProjectSaveGate>());
              // The explicit template argument passes the object as the ProjectArchiveCapture
              // interface instead of as its concrete type.
              builder.manage<persistence::ProjectArchiveCapture>(
                  std::make_shared<persistence::InactiveAraArchiveCapture>());
              if (adjust) adjust(builder);
          }) {}

    // Static because the constructor calls it to initialise `running`, before any member exists.
    // Only the data folder is set; the other folders keep their default values.
    static shell::AppSettings settings() {
        shell::AppSettings made;
        made.folders = shell::AppFolders{};
        made.folders->data = scratch() / "data";
        return made;
    }

    [[nodiscard]] shell::AppHandle handle() const { return running.app->handle(); }

    // Returns at once; the future becomes ready when the callback delivers the outcome. The
    // promise is shared because it cannot be copied while the lambda holding it may have to be,
    // and the lambda keeps it alive after this function returns. If the callback were dropped
    // uncalled, get() would throw instead of waiting forever.
    std::future<shell::CommandOutcome> call(std::string name, std::string payload) {
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        handle().invoke(std::move(name), shell::JsonPayload{std::move(payload)},
                        [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        return future;
    }
};

// The dump adds the surrounding quotes and the escapes, so callers splice the result into a
// payload without quotes of their own.
std::string json_text(const std::string& text) { return json::Value(text).dump(); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_SaveProject50MB(benchmark::State& state) {
    const auto sent = project_of(50);
    const auto path = scratch() / "save.korvanel";
    const std::string payload = R"({"path":)" + json_text(path.string()) + R"(,"project":)" + json::to_compact_json(sent) + "}";
    // The question is about the scratch folder, which exists before the first save, and not about
    // the file being written.
    const auto metadata_payload = R"({"path":)" + json_text(scratch().string()) + "}";
    RunningApp running;
    double command_seconds = 0;
    double direct_seconds = 0;
    double worst_metadata_ms = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // `call` takes the payload by value, so copying the roughly 50 MB string is part of the
        // measured command time.
        auto saving = running.call("save_project", payload);
        // The command thread and the loop stay free while the pool saves.
        while (saving.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            const auto asked = Clock::now();
            auto metadata = running.call("file_metadata", metadata_payload);
            metadata.wait();
            // The worst answer over all iterations, not a mean. A save already finished at the
            // first poll adds no sample.
            worst_metadata_ms = std::max(worst_metadata_ms, seconds_since(asked) * 1000.0);
            // The pause limits how often the probe runs, but the end of the save is noticed only
            // at the next poll: a save that ends 5 ms into the pause is counted about 15 ms
            // longer.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!saving.get().resolved) state.SkipWithError("save_project failed");
        command_seconds += seconds_since(start);

        // The direct save starts only after the command has answered, so the two never compete,
        // and it writes the same project to the same path.
        start = Clock::now();
        if (!persistence::save_project(path.string(), sent)) state.SkipWithError("save_project failed");
        direct_seconds += seconds_since(start);
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["document_MB"] = megabytes;
    state.counters["command_s"] = command_seconds / static_cast<double>(state.iterations());
    state.counters["direct_s"] = direct_seconds / static_cast<double>(state.iterations());
    // Both sums cover the same number of iterations, so their ratio equals the ratio of the means.
    state.counters["command_to_direct_ratio"] = command_seconds / direct_seconds;
    state.counters["worst_file_metadata_during_save_ms"] = worst_metadata_ms;
}
// Wall-clock time is used because much of the work happens on other threads. The time reported per
// iteration covers both saves; the counters separate them.
BENCHMARK(BM_SaveProject50MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same save over the control socket: the line carries the project and
// the answer the saved one, as between the user interface and the back end.
void BM_SaveProject50MBThroughTheControlSocket(benchmark::State& state) {
    const auto sent = project_of(50);
    const auto path = scratch() / "save-over-socket.korvanel";
    // Compact JSON escapes line breaks inside strings, so the whole request stays on the one line
    // that send_line needs.
    const std::string line = R"({"id":1,"command":"save_project","payload":{"path":)" + json_text(path.string()) +
                             R"(,"project":)" + json::to_compact_json(sent) + "}}";
    RunningApp running;
    korvanel::control::ControlServerOptions options;
    options.path = scratch() / "control.sock";
    // The server has to be listening before the client connects. Either failure returns before the
    // timing loop begins.
    auto server = korvanel::control::ControlServer::start(running.handle(), std::move(options));
    if (!server) {
        state.SkipWithError(server.error().text.c_str());
        return;
    }
    auto client = korvanel::control::ControlClient::connect(scratch() / "control.sock");
    if (!client) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    double command_seconds = 0;
    double direct_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!client->send_line(line)) state.SkipWithError("the channel closed");
        const auto answer = client->read_line();
        // The test compares the exact start of the answer, so it depends on key order and spacing:
        // a blank after "id": would count as a failure. The whole line has been read by then, so
        // receiving it is part of the time.
        if (!answer || !answer->starts_with(R"({"id":1,"ok":)")) state.SkipWithError("save_project failed");
        command_seconds += seconds_since(start);

        start = Clock::now();
        if (!persistence::save_project(path.string(), sent)) state.SkipWithError("save_project failed");
        direct_seconds += seconds_since(start);
    }
    (*server)->stop();
    state.counters["command_s"] = command_seconds / static_cast<double>(state.iterations());
    state.counters["direct_s"] = direct_seconds / static_cast<double>(state.iterations());
    state.counters["command_to_direct_ratio"] = command_seconds / direct_seconds;
}
BENCHMARK(BM_SaveProject50MBThroughTheControlSocket)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadProject50MB(benchmark::State& state) {
    const auto path = scratch() / "load.korvanel";
    if (!persistence::save_project(path.string(), project_of(50))) state.SkipWithError("cannot write the document");
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    RunningApp running;
    const std::string payload = R"({"path":)" + json_text(path.string()) + "}";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!running.call("load_project", payload).get().resolved) state.SkipWithError("load_project failed");
        seconds += seconds_since(start);
    }
    // With 3 s in total over 3 iterations of a 50 MB document this gives 3 * 1000 / 3 / 50 = 20 ms
    // per MB, and the frame counter below then shows 16 / 20 = 0.8 MB.
    const double ms_per_mb = seconds * 1000.0 / static_cast<double>(state.iterations()) / megabytes;
    state.counters["document_MB"] = megabytes;
    state.counters["command_thread_ms_per_MB"] = ms_per_mb;
    state.counters["MB_per_16ms_frame"] = 16.0 / ms_per_mb;
}
BENCHMARK(BM_LoadProject50MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeginRecoverySession200Plugins(benchmark::State& state) {
    auto host = std::make_shared<korvanel::recovery::testing::FakeHost>();
    // All 200 plug-ins name this one bundle, so a single healthy entry serves them all; only their
    // ids differ, from fx0 to fx199.
    host->bundles["/p/Fx.vst3"] = korvanel::recovery::testing::Bundle::Healthy;
    RunningApp running([&](shell::AppBuilder& builder) {
        builder.manage(std::make_shared<korvanel::recovery::RecoverySessionState>());
        builder.manage<korvanel::recovery::RecoveryPluginHost>(std::make_shared<ui::SharedRecoveryPluginHost>(host));
    });
    auto recovered = project::Project::new_default();
    project::AudioTrack track;
    track.id = "a1";
    for (int i = 0; i < 200; ++i) {
        project::TrackPlugin plugin;
        plugin.id = "fx" + std::to_string(i);
        plugin.identifier = daw::plugin_api::PluginIdentifier::vst3("/p/Fx.vst3", "CID");
        track.effects.push_back(std::move(plugin));
    }
    recovered.model.tracks.push_back(std::move(track));
    // The folder is derived from the running application's handle, so the application must exist
    // before the autosave is written. The missing-folder test comes first because the write
    // dereferences it.
    const auto folder = ui::autosave_dir(running.handle());
    if (!folder || !persistence::FsAutosaveStore().write_generation(*folder, recovered.extras.id, recovered, 5, nullptr)) {
        state.SkipWithError("cannot write the autosave");
        return;
    }
    const std::string payload = R"({"projectId":)" + json_text(recovered.extras.id) + "}";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto outcome = running.call("begin_recovery_session", payload).get();
        // The clock is read before the outcome is checked and the session aborted, so
        // command_thread_ms leaves the abort out, while the benchmark's own iteration time
        // includes it.
        seconds += seconds_since(start);
        if (!outcome.resolved) state.SkipWithError("begin_recovery_session failed");
        // End it, so every run starts from the same state.
        const auto id = json::parse(outcome.json)->at("sessionId").get<std::string>();
        // Waiting lets the abort finish before the next begin. The autosave is written only once,
        // ahead of the loop, so the request asks not to discard it.
        running.call("abort_recovery", R"({"sessionId":)" + json_text(id) + R"(,"discardAutosaveToo":false})").wait();
    }
    state.counters["command_thread_ms"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BeginRecoverySession200Plugins)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
