// A whole session rendered block after block: its output, meters and captures
// are pinned bit for bit, and the entries a plan names are reached correctly
// when they change while that plan stays installed.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "mixer_test_support.hpp"

namespace daw::mixer {
namespace {

using namespace testing;

// FNV-1a over the bit patterns of the floats it is fed.
struct Fingerprint {
    std::uint64_t value = 14695981039346656037ull;
    void add(float x) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        for (int shift = 0; shift < 32; shift += 8) {
            value ^= (bits >> shift) & 0xFFu;
            value *= 1099511628211ull;
        }
    }
    void add(std::span<const float> xs) {
        for (float x : xs) add(x);
    }
    void add(const Meter::Values& v) {
        for (float x : {v.peak_left, v.peak_right, v.rms_left, v.rms_right}) add(x);
    }
};

// Latent sources, track and folder chains and returns; sends before and after
// the fader, nested folders with a folder send, a track with two sources, a
// bare source, a gated source, a track fed by another track's tap, captures,
// meters, automation inside blocks, mute and solo, a stop and a restart, and
// sources removed, added and rewired between blocks.
TEST(MixerSession, RendersTheSameSamplesBlockAfterBlock) {
    Mixer mixer = make_mixer();
    mixer.set_folder_parent(1, true, 0);
    mixer.set_folder_parent(2, true, 0);
    mixer.folder_chain(1).append(latent_delay_plugin(16));
    mixer.return_chain(0).append(latent_delay_plugin(24));
    mixer.return_chain(1).append(gain_plugin(0.5f));

    mixer.add_source(1_id, source(sine(440.0, 48000, 0.5f)));
    mixer.add_source(2_id, source(sine(660.0, 48000, 0.25f), 3));
    mixer.register_source_track(1_id, "a");
    mixer.register_source_track(2_id, "a");
    mixer.add_source(3_id, source(impulse_at(50, 0.8f)));
    mixer.register_source_track(3_id, "b");
    mixer.source_chain_mut(track_id("b"))->append(latent_delay_plugin(40));
    mixer.add_source(4_id, source(sine(220.0, 48000, 0.3f), 0, true));
    mixer.register_source_track(4_id, "c");
    mixer.add_source(5_id, source(constant(0.125f)));

    mixer.set_track_sends(1_id, std::vector<RenderSend>{{0.5f, 0, true}, {0.25f, 1, false}});
    mixer.set_track_sends(3_id, std::vector<RenderSend>{{0.3f, 1, true}});
    mixer.set_track_sends(5_id, std::vector<RenderSend>{{0.2f, 0, false}});
    mixer.set_track_sends(folder_bus_id(2), std::vector<RenderSend>{{0.4f, 0, true}});
    mixer.set_source_folder(1_id, 1);
    mixer.set_source_folder(3_id, 0);
    mixer.set_source_folder(4_id, 2);
    mixer.set_track_owner_gain_db_at("a", 0, -3.0f);
    mixer.set_track_owner_pan_at("b", 0, 0.4f);
    mixer.set_track_gain_db(5_id, 2.0f);
    mixer.set_track_pan(folder_bus_id(1), -0.5f);

    auto tap = OutputTap::create(kOutputTapSamples);
    mixer.register_track_output_tap(track_id("a"), tap);
    mixer.set_track_input(track_id("e"), GraphInput::track("a"),
                          AudioSourceUpdate::replace(std::make_unique<TrackOutputTapSource>("TrackOutputTap(upstream=a)", tap)));
    mixer.set_track_gain_db(track_id("e"), -6.0f);
    auto capture_ring = std::make_shared<core::FloatRing>(4 * kMaxBlockSamples);
    mixer.register_capture_tap(1_id, std::make_unique<CaptureRingWriter>(capture_ring));
    auto bare_capture = std::make_shared<core::FloatRing>(4 * kMaxBlockSamples);
    mixer.register_capture_tap(5_id, std::make_unique<CaptureRingWriter>(bare_capture));
    auto return_tap = OutputTap::create(kOutputTapSamples);
    mixer.register_return_output_tap(0, return_tap);

    std::vector<std::shared_ptr<Meter>> meters;
    for (AudioSourceId id : {1_id, 3_id, 5_id, return_bus_id(0), folder_bus_id(1)}) {
        meters.push_back(std::make_shared<Meter>());
        mixer.register_source_meter(id, meters.back());
    }
    meters.push_back(std::make_shared<Meter>());
    mixer.set_master_meter(meters.back());

    Fingerprint print;
    std::vector<float> drained(4 * kMaxBlockSamples);
    std::uint64_t start = 0;
    const std::size_t frames_of[] = {64, 256, 37, 128, 1024, 64, 200, 512, 96, 256, 64, 128};
    for (std::size_t block = 0; block < 36; ++block) {
        const std::size_t frames = frames_of[block % std::size(frames_of)];
        TransportPhase phase = TransportPhase::Playing;
        switch (block) {
        case 3: mixer.set_track_owner_gain_db_at("a", 20, -12.0f); break;
        case 5: mixer.set_track_pan_at(5_id, 9, -0.7f); break;
        case 8: mixer.set_track_owner_mute("b", true); break;
        case 10: mixer.set_track_owner_solo("c", true); break;
        case 12:
            mixer.set_track_owner_solo("c", false);
            mixer.set_track_owner_mute("b", false);
            break;
        case 14: phase = TransportPhase::Stopping; break;
        case 15: phase = TransportPhase::Stopped; break;
        case 16: start += 4800; break;
        case 18: (void)mixer.remove_track_signal_path(2_id); break;
        case 20:
            mixer.add_source(6_id, source(sine(330.0, 48000, 0.4f)));
            mixer.register_source_track(6_id, "b");
            mixer.set_track_sends(6_id, std::vector<RenderSend>{{0.6f, 0, true}});
            break;
        case 22: mixer.set_source_folder(6_id, 2); break;
        case 24: (void)mixer.remove_track_signal_path(track_id("b")); break;
        case 26: mixer.declare_track_signal_path("b"); break;
        case 28: mixer.set_track_sends(1_id, std::vector<RenderSend>{{0.7f, 1, true}}); break;
        case 30: mixer.unregister_source_meter(3_id); break;
        default: break;
        }
        print.add(render_block(mixer, start, 48000, frames, phase));
        start += frames;
        for (const auto& meter : meters) print.add(meter->take());
        for (const auto& ring : {capture_ring, bare_capture}) {
            const std::size_t n = ring->read(drained);
            print.add(std::span<const float>(drained.data(), n));
        }
    }
    EXPECT_EQ(print.value, 18317725784402172910u);
}

// Source 1 (1.0) and source 2 (2.0) on tracks "a" and "b", rendered once; then
// entries the installed plan names are dropped or made anew, each step followed
// by a block under that same plan. A stale entry would be read after it was
// freed; an entry made after the plan was installed would go unheard.
TEST(MixerSession, EntriesChangedUnderTheInstalledPlanAreFoundAgain) {
    using Change = std::function<void(Mixer&)>;
    const Change remove_source = [](Mixer& m) { (void)m.remove_track_signal_path(2_id); };
    const Change add_source = [](Mixer& m) { m.add_source(2_id, source(constant(4.0f))); };
    const Change remove_bus = [](Mixer& m) { (void)m.remove_track_signal_path(track_id("b")); };
    const Change declare_bus = [](Mixer& m) { m.declare_track_signal_path("b"); };
    const Change replace_source = [&](Mixer& m) {
        remove_source(m);
        add_source(m);
    };
    struct Step {
        Change change;
        float sum;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"source removed", {{remove_source, 1.0f}}},
        {"track bus removed", {{remove_bus, 1.0f}}},
        {"source removed and added anew", {{replace_source, 5.0f}}},
        {"source removed, then added anew", {{remove_source, 1.0f}, {add_source, 5.0f}}},
        {"track bus removed, then declared anew", {{remove_bus, 1.0f}, {declare_bus, 3.0f}}},
    };
    for (const bool realtime : {false, true}) {
        for (const Case& c : cases) {
            Mixer mixer = make_mixer();
            mixer.add_source(1_id, source(constant(1.0f)));
            mixer.register_source_track(1_id, "a");
            mixer.add_source(2_id, source(constant(2.0f)));
            mixer.register_source_track(2_id, "b");
            EXPECT_FLOAT_EQ(render_block(mixer, 0, 48000, 64)[0], 3.0f) << c.name;
            std::uint64_t start = 64;
            for (const Step& step : c.steps) {
                // Under a real-time reserve the dropped entries are parked in it, then freed with it.
                if (realtime) mixer.swap_reserve(Mixer::Reserve::build({.entries = 2, .chains = 2, .bus_buffers = 2}));
                step.change(mixer);
                if (realtime) mixer.swap_reserve({});
                std::vector<float> out(128);
                DAW_EXPECT_NO_ALLOCATION(mixer.render_realtime_transport(start, 48000, out, TransportPhase::Playing));
                start += 64;
                EXPECT_FLOAT_EQ(out[0], step.sum) << c.name << (realtime ? ", real-time" : "");
                EXPECT_FLOAT_EQ(out.back(), step.sum) << c.name << (realtime ? ", real-time" : "");
            }
        }
    }
}

// Sources added under a real-time reserve do not grow the room for resolved
// entries: a plan longer than that room still renders every entry, and so it
// does once a reserve brings larger maps (and room to match).
TEST(MixerSession, PlansLongerThanTheRoomForResolvedEntriesRenderEveryEntry) {
    constexpr std::size_t kSources = 3 * kInitialWorkListCapacity;
    for (const std::size_t entry_capacity : {std::size_t{0}, 4 * kSources}) {
        Mixer mixer = make_mixer();
        (void)render_block(mixer, 0, 48000, 64);
        mixer.swap_reserve(Mixer::Reserve::build({.chains = kSources, .entry_capacity = entry_capacity}));
        for (std::uint64_t v = 1; v <= kSources; ++v) mixer.add_source(AudioSourceId{v}, source(constant(0.5f)));
        mixer.swap_reserve({});
        const std::vector<float> out = render_block(mixer, 64, 48000, 64);
        EXPECT_FLOAT_EQ(out[0], 0.5f * kSources) << entry_capacity;
        EXPECT_FLOAT_EQ(out.back(), 0.5f * kSources) << entry_capacity;
    }
}

} // namespace
} // namespace daw::mixer
