// "list_midi_ports" through the system MIDI layer on the shared JACK test
// server: a client's MIDI ports appear in the listing while it runs (its
// output among the inputs, its input among the outputs) and are gone once it
// closes.

#include "command_app.hpp"

#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace korvanel::ui {
namespace {

using daw::audio_jack::testing::JackMidiTestPorts;

bool lists(const daw::core::json::Value& names, const std::string& name) {
    return std::find(names.begin(), names.end(), daw::core::json::Value(name)) != names.end();
}

TEST(ListMidiPortsOnJack, AClientsPortsAreListedWhileItRuns) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    // RtMidi reaches the server libjack names as default.
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    testing::CommandApp app;
    auto ports = JackMidiTestPorts::open(daw::audio_jack::testing::unique_client_name("list-ports"), server);
    ASSERT_TRUE(ports) << ports.error();
    const std::string source = (*ports)->output_port();
    const std::string destination = (*ports)->input_port();

    const auto listed = app.value("list_midi_ports");
    ASSERT_TRUE(listed.is_object()) << listed.dump();
    EXPECT_TRUE(lists(listed["inputs"], source)) << listed.dump();
    EXPECT_TRUE(lists(listed["outputs"], destination)) << listed.dump();
    for (const auto& name : listed["inputs"]) EXPECT_FALSE(name.get<std::string>().starts_with("daw-midi-system"));

    ports->reset();
    const auto after = app.value("list_midi_ports");
    EXPECT_FALSE(lists(after["inputs"], source)) << after.dump();
    EXPECT_FALSE(lists(after["outputs"], destination)) << after.dump();
}

} // namespace
} // namespace korvanel::ui
