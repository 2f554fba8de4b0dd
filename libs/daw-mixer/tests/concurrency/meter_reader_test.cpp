// The meter emitter takes meter values on its own thread while the mixer
// renders: every value it sees is one the mixer could have written.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../mixer_test_support.hpp"

namespace daw::mixer {
namespace {

using namespace testing;

TEST(MeterReader, TakesConsistentValuesWhileTheMixerRenders) {
    Mixer mixer = make_mixer();
    mixer.add_source(AudioSourceId{1}, source(constant(0.5f)));
    auto meter = std::make_shared<Meter>();
    mixer.register_source_meter(AudioSourceId{1}, meter);
    mixer.set_master_meter(std::make_shared<Meter>());
    mixer.prepare_realtime_state();

    std::atomic<bool> done{false};
    std::atomic<int> nonzero{0};
    std::atomic<int> out_of_range{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const Meter::Values v = meter->take();
            for (float x : {v.peak_left, v.peak_right, v.rms_left, v.rms_right}) {
                if (x != 0.0f && x != 0.5f) out_of_range.fetch_add(1);
            }
            if (v.peak_left == 0.5f) nonzero.fetch_add(1);
        }
    });
    std::vector<float> out(256);
    for (std::uint64_t block = 0; block < 20000; ++block) {
        mixer.render_realtime_transport(block * 128, 48000, out, TransportPhase::Playing);
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_GT(nonzero.load() + static_cast<int>(meter->take().peak_left == 0.5f), 0);
}

} // namespace
} // namespace daw::mixer
