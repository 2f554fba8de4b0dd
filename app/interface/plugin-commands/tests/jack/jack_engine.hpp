#pragma once
// The instance command rig's engine on the shared JACK test server: started
// through the system device runtime on a JACK back end of its own client
// name, with the master on the client's first two outputs, and a recorder
// client reading those outputs downstream of the engine; the "pluginId" of a class.

#include "../instance_command_rig.hpp"

#include "korvanel/audio_engine/engine_start.hpp"

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace korvanel::ui::plugin_commands::testing {

// The "pluginId" argument naming a class.
inline std::string plugin_id_of(const PluginIdentifier& identifier) { return identifier.path + "|" + identifier.class_id; }

// The recorder of the started engine's two outputs, or why the engine or the recorder did not start.
inline std::expected<std::unique_ptr<daw::audio_jack::testing::JackRecorder>, std::string> start_jack_engine(
    InstanceCommandRig& rig, const std::string& server) {
    const std::string client = daw::audio_jack::testing::unique_client_name("engine");
    audio_engine::SystemAudioEngineDeviceRuntime runtime(
        [server, client]() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
            return std::make_shared<daw::audio_jack::JackAudioBackend>(daw::audio_jack::JackBackendOptions{server, client});
        });
    ::testing::internal::CaptureStderr();
    auto started = audio_engine::start_default(rig.engine_state, runtime);
    (void)::testing::internal::GetCapturedStderr();
    if (!started) return std::unexpected(started.error());
    auto [routing, ports] = audio_engine::testing::master_to_main();
    if (auto applied = rig.engine_state.apply_output_routing(std::move(routing), std::move(ports)); !applied) {
        return std::unexpected(applied.error());
    }
    return daw::audio_jack::testing::JackRecorder::open(daw::audio_jack::testing::unique_client_name("recorder"),
                                                        {client + ":out_1", client + ":out_2"}, server);
}

} // namespace korvanel::ui::plugin_commands::testing
