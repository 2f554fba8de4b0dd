/*
 * Checks how the audio back end is picked, first as a pure choice and then through the process
 * environment. The table test hands the chooser fake probes that count their calls, so it pins
 * both the answer and how much probing it took. The other test sets the variable and builds real
 * back ends from it.
 */
#include "daw/audio_rtaudio/system_audio_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace daw::audio_rtaudio {
namespace {

TEST(SystemAudioHost, ForcedByNameElseJackElseAlsaElsePulse) {
    // With nothing forced and jack absent, the count is 2 whether or not alsa answers: pulse is
    // the fallback and has no probe. A forced name, even a refused one, runs none.
    struct Case {
        std::optional<std::string_view> forced;
        bool jack, alsa;
        std::string result;
        int probes; // how many probes ran
    } const cases[] = {
        {std::nullopt, true, true, "jack", 1},
        {std::nullopt, false, true, "alsa", 2},
        {std::nullopt, false, false, "pulse", 2},
        {"", true, false, "jack", 1},
        {"jack", false, false, "jack", 0},
        {"alsa", true, false, "alsa", 0},
        {"pulse", true, true, "pulse", 0},
        {"JACK", true, true, "unsupported audio config: KORVANEL_AUDIO_BACKEND is `JACK`; expected jack, alsa or pulse", 0},
        {"oss", true, true, "unsupported audio config: KORVANEL_AUDIO_BACKEND is `oss`; expected jack, alsa or pulse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.forced.value_or("(unset)")) + " jack=" + std::to_string(c.jack) +
                     " alsa=" + std::to_string(c.alsa));
        int probes = 0;
        // The comma operator counts the call, then yields the row's answer.
        const SystemHostProbes fake{[&] { return ++probes, c.jack; }, [&] { return ++probes, c.alsa; }};
        auto host = choose_system_audio_host(c.forced, fake);
        // Indexed by the enumerator's value, so the order must match the host enumeration.
        const char* names[] = {"jack", "alsa", "pulse"};
        EXPECT_EQ(host ? std::string(names[int(*host)]) : host.error().display(), c.result);
        EXPECT_EQ(probes, c.probes);
    }
}

TEST(SystemAudioBackend, TheEnvironmentForcesTheBackEnd) {
    for (const char* name : {"jack", "alsa", "pulse"}) {
        SCOPED_TRACE(name);
        // The final 1 overwrites the name left by the previous pass.
        ASSERT_EQ(setenv("KORVANEL_AUDIO_BACKEND", name, 1), 0);
        auto backend = make_system_audio_backend();
        ASSERT_TRUE(backend) << backend.error().display();
        EXPECT_EQ((*backend)->short_name(), name);
    }
    ASSERT_EQ(setenv("KORVANEL_AUDIO_BACKEND", "nosuch", 1), 0);
    EXPECT_FALSE(make_system_audio_backend());
    unsetenv("KORVANEL_AUDIO_BACKEND");
}

} // namespace
} // namespace daw::audio_rtaudio
