#pragma once
// The instance command rig's engine on the shared JACK test server, with the
// master on the client's first two outputs, and a recorder client reading
// those outputs downstream of the engine; the "pluginId" of a class.

#include "../instance_command_rig.hpp"

#include "korvanel/audio_engine/testing/jack_engine_start.hpp"

#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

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
    if (auto started = audio_engine::testing::start_on_jack(rig.engine_state, server, client); !started) {
        return std::unexpected(started.error());
    }
    return daw::audio_jack::testing::JackRecorder::open(daw::audio_jack::testing::unique_client_name("recorder"),
                                                        {client + ":out_1", client + ":out_2"}, server);
}

} // namespace korvanel::ui::plugin_commands::testing
