// The plug-in's process context from the engine's: which fields and state bits
// each kind of engine context gives.

#include "daw/plugin_vst3/vst3_process_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::transport::CycleRange;
using daw::transport::ProcessContext;
using daw::plugin_vst3::Vst3BlockClock;

// Calls the library function of the same name with fixed clock values, so the tests can compare
// system time and continuous samples exactly. The full qualification is needed, or the function
// would look itself up.
abi::ProcessContext vst3_process_context(const ProcessContext& c) {
    return daw::plugin_vst3::vst3_process_context(c, Vst3BlockClock{.system_time_ns = 5'000'000'123,
                                                                    .continuous_samples = 4096});
}

// The position is above 32 bits, so a narrowed conversion would lose its high part. The tempo
// 133.5 is exact in float and can be compared with a double. The musical part stays unset.
ProcessContext transport_only() {
    ProcessContext c;
    c.sample_position = (std::uint64_t{1} << 40) + 7;
    c.sample_rate = 96000;
    c.frames = 128;
    c.tempo_bpm = 133.5f;
    return c;
}

TEST(Vst3ProcessContext, TransportOnlyContextCarriesNoMusicalFields) {
    ProcessContext c = transport_only();
    c.playing = true;
    const abi::ProcessContext out = vst3_process_context(c);
    // Compares the whole state word, so a musical or cycle bit set by mistake fails too.
    EXPECT_EQ(out.state, abi::kTempoValid | abi::kPlaying | abi::kSystemTimeValid | abi::kContTimeValid);
    EXPECT_EQ(out.sampleRate, 96000.0);
    EXPECT_EQ(out.projectTimeSamples, (std::int64_t{1} << 40) + 7);
    EXPECT_EQ(out.tempo, 133.5);
    EXPECT_EQ(out.projectTimeMusic, 0.0);
    EXPECT_EQ(out.timeSigNumerator, 0);
    EXPECT_EQ(out.systemTime, 5'000'000'123);
    EXPECT_EQ(out.continousTimeSamples, 4096);
    EXPECT_EQ(out.samplesToNextClock, 0);
}

TEST(Vst3ProcessContext, MusicalContextWithAndWithoutCycle) {
    // Lacks kPlaying because transport_only does not set playing; the bits for the cycle are added
    // per case.
    constexpr std::uint32_t kMusical = abi::kTempoValid | abi::kSystemTimeValid | abi::kContTimeValid |
                                       abi::kProjectTimeMusicValid | abi::kBarPositionValid | abi::kTimeSigValid;
    // A cycle that is present but inactive still passes on its range and sets kCycleValid;
    // kCycleActive comes on top only when it is active.
    struct Case {
        const char* name;
        std::optional<CycleRange> cycle;
        std::uint32_t state;
    } const cases[] = {
        {"no cycle", std::nullopt, kMusical},
        {"inactive cycle", CycleRange{8.0, 16.0, false}, kMusical | abi::kCycleValid},
        {"active cycle", CycleRange{8.0, 16.0, true}, kMusical | abi::kCycleValid | abi::kCycleActive},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ProcessContext c = transport_only();
        // Position and bar start differ, as do numerator and denominator, so swapped fields would
        // show.
        c.musical = ProcessContext::Musical{10.5, 8.0, k.cycle, 7, 8};
        const abi::ProcessContext out = vst3_process_context(c);
        EXPECT_EQ(out.state, k.state);
        EXPECT_EQ(out.projectTimeMusic, 10.5);
        EXPECT_EQ(out.barPositionMusic, 8.0);
        EXPECT_EQ(out.timeSigNumerator, 7);
        EXPECT_EQ(out.timeSigDenominator, 8);
        // Without a cycle both ends stay 0.
        EXPECT_EQ(out.cycleStartMusic, k.cycle ? 8.0 : 0.0);
        EXPECT_EQ(out.cycleEndMusic, k.cycle ? 16.0 : 0.0);
    }
}

TEST(Vst3ProcessContext, HugeTimeSignatureIsLimitedToInt32) {
    ProcessContext c = transport_only();
    // Plain conversion to int32 would turn these into -1 and the lowest negative value. The second
    // is just one above INT32_MAX, the smallest input that has to be limited.
    c.musical = ProcessContext::Musical{0.0, 0.0, std::nullopt, 0xFFFFFFFFu, 0x80000000u};
    const abi::ProcessContext out = vst3_process_context(c);
    EXPECT_EQ(out.timeSigNumerator, INT32_MAX);
    EXPECT_EQ(out.timeSigDenominator, INT32_MAX);
}

} // namespace
