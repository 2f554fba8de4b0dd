// Engine events through the sink as a subscriber of the shell receives them:
// every kind's event name and payload, the drops the sink keeps to itself.

#include "running_shell.hpp"

#include "korvanel/ui/ui_event_sink.hpp"

#include "korvanel/shell/event_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using engine_event::EngineEvent;
using engine_event::PluginEvent;
using namespace std::chrono_literals;

// A table of engine events, each paired with the event name and JSON text it must produce, is
// pushed through a real sink and compared with what a recorder on the same shell handle collected.
// The recorder and the sink share only that handle's event channel, so the recorder is set up
// before the first emit. Two further tests cover payload edge cases and emitting when there is no
// subscriber, when the shell has stopped, or when a subscriber does not read. Apart from the one
// shell that is run and stopped, the builder's handle alone carries the events.
struct EventCase {
    EngineEvent event;
    // Both views point at string literals, which live for the whole program, so copying cases into
    // the vector is harmless. A view of a temporary std::string would dangle here.
    std::string_view name;
    // Compared as exact text, so key order and number formatting count: 128.0 must not become 128.
    // An event without data expects the text null, not an empty string.
    std::string_view payload;
};

// The source offset and the gain are left unassigned, yet the expected payload lists them as 0 and
// 0.0, so this case also pins the defaults of AudioClip. Changing a default or a value here means
// changing the expected text of the recording:audio-clip case too.
project::AudioClip recorded_clip() {
    project::AudioClip clip;
    clip.id = "clip-take-1";
    clip.start_beat = 4.0;
    clip.length_beats = 2.5;
    // The absent hash must vanish from the JSON: the expected audioFile object has only source and
    // path, with no "hash":null.
    clip.audio_file = {.source = "app", .path = "recordings/take-1.wav", .hash = std::nullopt};
    clip.fade_in_samples = 0;
    clip.fade_out_samples = 0;
    clip.name = "Recording";
    return clip;
}

// Every kind, in kind order: fourteen engine events, the last one for each of
// the twelve plug-in events.
std::vector<EventCase> every_kind() {
    // JSON has no NaN, so a loop end holding it must arrive as null while its key stays in the
    // object.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Some expected values are derived rather than copied. The pitch bend is built from data bytes
    // 0 and 64 and arrives as one 14-bit value, 64 * 128 + 0 = 8192. A cancelled scan shows up as
    // "error":"cancelled", not as a boolean. The crash message comes from
    // instance_crashed_payload, which works the count 2 into its text. Two payloads use the raw
    // string delimiter j because their text contains a closing parenthesis followed by a quote,
    // which would end a plain raw string early.
    return {
        {EngineEvent::TransportSnapshot{{.status = daw::transport::TransportStatus::Playing,
                                         .position_beats = 8.5,
                                         .insertion_marker = 0.0,
                                         .position_samples = 96000,
                                         .project_revision = 3,
                                         .transport_revision = 7,
                                         .snapshot_revision = 12,
                                         .sync_mode = engine_event::TransportSyncMode::Internal,
                                         .bpm = 128.0F,
                                         .loop_enabled = true,
                                         .loop_start = 4.0,
                                         .loop_end = nan}},
         "transport:snapshot-changed",
         R"({"status":"playing","positionBeats":8.5,"insertionMarker":0.0,"positionSamples":96000,)"
         R"("projectRevision":3,"transportRevision":7,"snapshotRevision":12,"syncMode":"internal","bpm":128.0,)"
         R"("loopEnabled":true,"loopStart":4.0,"loopEnd":null})"},
        {EngineEvent::RecordedNote{{.track_ids = {"t1", "t2"}, .pitch = 60, .velocity = 100, .start_beat = 1.25,
                                    .length_beats = 0.5}},
         "recording:note", R"({"trackIds":["t1","t2"],"pitch":60,"velocity":100,"startBeat":1.25,"lengthBeats":0.5})"},
        {EngineEvent::RecordedCc{project::RecordedCc::from_message({"t1"}, project::MessageType::PitchBend, 0, 64, 2.0)},
         "recording:cc", R"({"trackIds":["t1"],"messageType":"pitchBend","ccNumber":0,"value":8192,"beat":2.0})"},
        {EngineEvent::DevicesChanged{}, "audio:devices-changed", "null"},
        {EngineEvent::MidiInputActivity{{{{"In A", 1, engine_event::MidiInputActivityKind::NoteOn, 64}}}},
         "midi:input-activity", R"({"activities":[{"port":"In A","channel":1,"kind":"noteOn","pitch":64}]})"},
        {EngineEvent::MappedCommand{{"m-1", "transport_play"}}, "midi:mapped-command",
         R"({"mappingId":"m-1","command":"transport_play"})"},
        {EngineEvent::LearnCaptured{{"pad:1", 2, 74, 127}}, "midi:learn-captured",
         R"({"deviceKey":"pad:1","channel":2,"ccNumber":74,"value":127})"},
        {EngineEvent::MacroIntents{{{{"filter", 0.25}}}}, "midi:macro-intent",
         R"({"intents":[{"macroId":"filter","normalized":0.25}]})"},
        {EngineEvent::MonitorEvents{{{{"pad", 16, engine_event::MonitorEventKind::Cc, 7, 1,
                                       engine_event::MonitorRoute::Control}}}},
         "midi:monitor-event",
         R"({"events":[{"deviceKey":"pad","channel":16,"kind":"cc","number":7,"value":1,"routedTo":"control"}]})"},
        {EngineEvent::InitialProgramsSent{{{"t1", "t3"}}}, "transport:initial-programs-sent",
         R"({"trackIds":["t1","t3"]})"},
        {EngineEvent::CaptureProgress{{{.track_id = "t1",
                                        .start_beats = 4.0,
                                        .sample_rate = 48000,
                                        .bucket_frames = 256,
                                        .first_bucket_index = 10,
                                        .peaks = {-0.5F, 0.25F, -1.0F, 1.0F},
                                        .frames = 3072}}},
         "recording:capture-progress",
         R"([{"trackId":"t1","startBeats":4.0,"sampleRate":48000,"bucketFrames":256,"firstBucketIndex":10,)"
         R"("peaks":[-0.5,0.25,-1.0,1.0],"frames":3072}])"},
        {EngineEvent::RecordedAudioClip{{.track_id = "t1",
                                         .clip = recorded_clip(),
                                         .applied_shift_samples = -128,
                                         .recording = {.sample_rate = 48000, .channel_count = 2, .frames = 120000,
                                                       .truncated = false}}},
         "recording:audio-clip",
         R"({"trackId":"t1","clip":{"id":"clip-take-1","startBeat":4.0,"lengthBeats":2.5,)"
         R"("audioFile":{"source":"app","path":"recordings/take-1.wav"},"sourceOffsetSamples":0,"gainDb":0.0,)"
         R"("fadeInSamples":0,"fadeOutSamples":0,"name":"Recording"},"appliedShiftSamples":-128,)"
         R"("recording":{"sampleRate":48000,"channelCount":2,"frames":120000,"truncated":false}})"},
        {EngineEvent::AutosaveFailed{{.project_id = "6f1c", .message = "No space left on device (os error 28)"}},
         "autosave:write-failed", R"j({"projectId":"6f1c","message":"No space left on device (os error 28)"})j"},
        {EngineEvent::Plugin{PluginEvent::ScanStarted{{.total = 3}}}, "plugin:scan-started", R"({"total":3})"},
        {EngineEvent::Plugin{PluginEvent::ScanProgress{{.completed = 1, .total = 3, .current_path = "/v/A.vst3"}}},
         "plugin:scan-progress", R"({"completed":1,"total":3,"currentPath":"/v/A.vst3"})"},
        {EngineEvent::Plugin{PluginEvent::ScanFailedItem{{.path = "/v/B.vst3", .reason = "timed out"}}},
         "plugin:scan-failed-item", R"({"path":"/v/B.vst3","reason":"timed out"})"},
        {EngineEvent::Plugin{PluginEvent::ScanCompleted{
             {.indexed_count = 2, .failed_count = 1, .duration_ms = 40, .cancelled = true}}},
         "plugin:scan-completed", R"({"indexedCount":2,"failedCount":1,"durationMs":40,"error":"cancelled"})"},
        {EngineEvent::Plugin{PluginEvent::ParamChanged{{.instance_id = "i", .params = {{.param_id = 1,
                                                                                         .normalized_value = 0.5F}}}}},
         "plugin:param-changed", R"({"instanceId":"i","params":[{"paramId":1,"normalizedValue":0.5}]})"},
        {EngineEvent::Plugin{PluginEvent::ParamGestureStarted{{.instance_id = "i", .param_id = 9}}},
         "plugin:param-gesture-started", R"({"instanceId":"i","paramId":9})"},
        {EngineEvent::Plugin{PluginEvent::ParamGestureEnded{{.instance_id = "i", .param_id = 9}}},
         "plugin:param-gesture-ended", R"({"instanceId":"i","paramId":9})"},
        {EngineEvent::Plugin{PluginEvent::InstanceCrashed{engine_event::instance_crashed_payload("i", "t1", 2)}},
         "plugin:instance-crashed",
         R"j({"instanceId":"i","trackId":"t1","message":"process_audio panic / Err (2)","panicCount":2})j"},
        {EngineEvent::Plugin{PluginEvent::AutoRecovered{{.instance_id = "i", .track_id = "t1", .panic_count = 1}}},
         "plugin:auto-recovered", R"({"instanceId":"i","trackId":"t1","panicCount":1})"},
        {EngineEvent::Plugin{PluginEvent::AutoBypassed{
             {.instance_id = "i", .track_id = "t1", .display_label = "Synth", .final_panic_count = 8}}},
         "plugin:auto-bypassed", R"({"instanceId":"i","trackId":"t1","displayLabel":"Synth","finalPanicCount":8})"},
        {EngineEvent::Plugin{PluginEvent::WindowClosed{{.instance_id = "i"}}}, "plugin:window-closed",
         R"({"instanceId":"i"})"},
        {EngineEvent::Plugin{PluginEvent::WindowHeaderAction{
             {.instance_id = "i", .action = engine_event::PluginHeaderAction::Clear}}},
         "plugin:window-header-action", R"({"instanceId":"i","action":"clear"})"},
    };
}

TEST(UiEventSink, EveryKindReachesSubscribersByNameWithItsPayload) {
    const auto cases = every_kind();
    // The Plugin kind is only a wrapper around the plug-in events, so it is subtracted once: 14 -
    // 1 + 12 = 25 cases. Adding a kind to either type without a case in the table fails here.
    ASSERT_EQ(cases.size(), EngineEvent::kKindCount - 1 + PluginEvent::kKindCount);
    shell::AppBuilder builder(testing::test_settings());
    const shell::AppHandle app = builder.handle();
    shell::EventRecorder recorder(app.events());
    UiEventSink sink(app);
    // Emission follows table order, which lets the checks below pair events and cases by index.
    for (const EventCase& c : cases) sink.emit(c.event);

    // Nothing waits or runs a loop between the last emit and this read, so the test also relies on
    // events being available to the recorder once emit has returned.
    const auto& received = recorder.events();
    // Fatal on purpose: with a missing event the loop would index past the end of the received
    // list, and an extra one would shift every later pair.
    ASSERT_EQ(received.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Puts the event name into each failure message, since the index alone would not tell
        // which kind broke.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(received[i].name, cases[i].name);
        EXPECT_EQ(received[i].payload, cases[i].payload);
    }
}

// A default-constructed progress event holds no entries and must still be delivered, as [] rather
// than null. The start and end of a gesture on the same parameter differ in name alone, so a
// listener has to tell them apart by the event name.
TEST(UiEventSink, EmptyProgressIsAnEmptyArrayAndBothGesturesCarryOnePayload) {
    shell::AppBuilder builder(testing::test_settings());
    shell::EventRecorder recorder(builder.handle().events());
    UiEventSink sink(builder.handle());
    sink.emit(EngineEvent::CaptureProgress{});
    sink.emit(EngineEvent::Plugin{PluginEvent::ParamGestureStarted{{.instance_id = "x", .param_id = 4}}});
    sink.emit(EngineEvent::Plugin{PluginEvent::ParamGestureEnded{{.instance_id = "x", .param_id = 4}}});
    const auto& received = recorder.events();
    // Stops the test before the fixed indexes 0 to 2 are used on a shorter list.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].payload, "[]");
    EXPECT_NE(received[1].name, received[2].name);
    EXPECT_EQ(received[1].payload, received[2].payload);
}

TEST(UiEventSink, NobodyListeningOrASlowListenerCostsTheProducerNothing) {
    testing::RunningShell running(shell::AppBuilder(testing::test_settings()));
    UiEventSink sink(running.handle());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Capturing begins after the shell is up, so its startup output is not counted. With no
    // subscriber added by the test, this emit must pass silently.
    sink.emit(EngineEvent::DevicesChanged{});
    running.stop(); // after the last window has gone
    // The sink outlives the running shell and still holds its handle, so a late event from a
    // producer must neither crash nor print anything.
    sink.emit(EngineEvent::DevicesChanged{});
    // Reading the captured text also ends that capture, so both streams are restored before the
    // second half. Anything stop() printed would fail these checks as well.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // A subscriber that never reads keeps only its newest events; emitting never waits for it.
    shell::AppBuilder builder(testing::test_settings());
    // Room for 4 events, and the test never takes one out. The subscription is kept in a variable
    // because its drop counter is read at the end.
    auto stalled = builder.handle().events().subscribe(4);
    // This sink uses the new builder's handle, the one the stalled subscription belongs to; the
    // first sink is tied to the stopped shell.
    UiEventSink busy(builder.handle());
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) busy.emit(EngineEvent::DevicesChanged{});
    // A generous bound meant to expose an emit that waits for the reader, not to measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Of 1000 events the queue can hold 4, so 1000 - 4 = 996 must be counted as dropped. Changing
    // the capacity or the loop count changes this number.
    EXPECT_EQ(stalled->dropped(), 996u);
}

} // namespace
} // namespace korvanel::ui
