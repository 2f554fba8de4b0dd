// The test effect and instrument rendering through process_audio inside a real
// JACK process callback (server named by KORVANEL_TEST_JACK_SERVER; skipped
// without one), with the allocation trap on JACK's thread for every period.

#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "daw/audio_jack/testing/jack_test_client.hpp"

#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_vst3::Vst3PluginInstance;
using daw::audio_jack::testing::JackTestClient;
using namespace daw::plugin_vst3::testing;

// Each case makes a fresh instance, activates it at the client's rate and period length, and lets
// a Renderer drive it for 32 periods on JACK's thread. The callback feeds a constant 0.5 input,
// plays one note, and gathers failures, the left peak and the count of output events, which the
// test checks once the run has returned. One client serves both cases in turn, and each instance
// is deactivated before the next is made.
constexpr int kPeriods = 32;

// Everything the process callback touches, made before the client starts.
struct Renderer {
    Renderer(Vst3PluginInstance& instance, jack_nframes_t frames, std::uint32_t rate)
        : instance(instance), frames(frames), input(2 * frames, 0.5f), output(2 * frames) {
        context.sample_rate = rate;
        context.frames = frames;
        context.musical = daw::transport::ProcessContext::Musical{};
        context.playing = true;
        midi.reserve(1);
    }

    static void render(void* self, jack_nframes_t frames, float* left, float* right) {
        auto& r = *static_cast<Renderer*>(self);
        daw::testing::RealtimeSection realtime;
        // Zero in the first call, so n == 1 means the second period. The span points at the
        // renderer's own note, so no event is built or copied into a container on this thread.
        const std::size_t n = r.periods;
        // A note at the start of the second period, for an instrument.
        const std::span<const TimedMidiEvent> midi =
            n == 1 ? std::span<const TimedMidiEvent>(&r.note, 1) : std::span<const TimedMidiEvent>();
        auto block = PluginProcessBlock::create(r.context, *daw::audio_api::InputAudioBuffer::create(r.input, frames, 2),
                                                *daw::audio_api::OutputAudioBuffer::create(r.output, frames, 2), midi,
                                                r.midi_out);
        // The checks short-circuit: the plug-in is called only with a valid block of the expected
        // length, and output events are tallied only when it succeeds.
        if (!block || frames != r.frames || !r.instance.process_audio(*block)) {
            r.failures.fetch_add(1);
        } else {
            r.midi_out_events += r.midi_out.size();
        }
        float peak = 0.0f;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            left[i] = r.output[2 * i];
            right[i] = r.output[2 * i + 1];
            // Follows the left channel alone, which is what expected_peak describes.
            peak = std::max(peak, std::abs(left[i]));
        }
        // A separate load and store are enough because the callback is the sole writer.
        r.peak.store(std::max(r.peak.load(), peak));
        r.context.sample_position += frames;
        r.periods = n + 1;
    }

    Vst3PluginInstance& instance;
    jack_nframes_t frames;
    std::vector<float> input, output;
    std::vector<TimedMidiEvent> midi;
    FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
    // Key 69 on channel 0 at full velocity, at the first frame of its block.
    TimedMidiEvent note = TimedMidiEvent::note_on(0, 69, 127, 0);
    // Counts calls whether or not they failed, so a failed period does not shift the note to a
    // later one.
    std::size_t periods = 0;
    std::size_t midi_out_events = 0;
    std::atomic<int> failures{0};
    std::atomic<float> peak{0.0f};
};

TEST(Vst3JackRender, EffectAndInstrumentRenderInTheAudioCallbackWithoutAllocating) {
    auto client = JackTestClient::open("vst3-render-test");
    if (!client) GTEST_SKIP() << client.error();
    struct Case {
        const char* name;
        daw::plugin_api::PluginIdentifier id;
        // Zero marks the instrument case: it selects the side-chain role below and the looser peak
        // check instead of an exact one.
        float expected_peak; // of the left output
    } const cases[] = {
        {"gain effect passes its input at the default gain", gain_class(), 0.5f},
        {"synth instrument plays the note", synth_class(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto instance = make_instance(c.id);
        ASSERT_TRUE(instance);
        // Set before activation; it makes the renderer's 0.5 input a side chain for the
        // instrument.
        if (c.expected_peak == 0.0f) instance->set_audio_input_role(daw::plugin_api::AudioInputRole::SideChain);
        ASSERT_TRUE(instance->activate(client.value()->sample_rate(), client.value()->buffer_size()));
        Renderer renderer(*instance, client.value()->buffer_size(), client.value()->sample_rate());
        const std::size_t violations = daw::testing::realtime_violations();
        // With 32 periods and the note in the second, the instrument has 31 periods in which its
        // sound can raise the peak.
        EXPECT_EQ(client.value()->run(&Renderer::render, &renderer, kPeriods), kPeriods);
        EXPECT_EQ(daw::testing::realtime_violations(), violations) << "an allocation in the audio callback";
        EXPECT_EQ(renderer.failures.load(), 0);
        if (c.expected_peak > 0.0f) {
            // Exact comparison works because 0.5 has an exact float value and the default gain
            // leaves it unchanged.
            EXPECT_EQ(renderer.peak.load(), c.expected_peak);
        } else {
            // The input alone would peak at exactly 0.5, so anything above it has to come from the
            // note.
            EXPECT_GT(renderer.peak.load(), 0.5f) << "the side-chain input (0.5) and the note's sine on top";
            EXPECT_EQ(renderer.midi_out_events, 2u) << "the echoed note and its CC";
        }
        ASSERT_TRUE(instance->deactivate());
    }
}

} // namespace
