// Which timelines reach the plug-ins that follow the musical context: the
// registration always, later timelines only when tempo or signatures changed.

#include "korvanel/engine_worker/plugin_musical_context_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using daw::transport::ProcessTimeline;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;
using daw::transport::TimeSignatureMap;

// Registers recording sinks, publishes timelines and counts what arrives, so each count includes
// the call made by the registration itself. The registry compares a published timeline with the
// last one by tempo and signatures; the helper builds a new object every time, so equal timelines
// here are equal in content and not the same pointer. The last test calls that comparison
// directly.
class RecordingContextSink final : public daw::plugin_api::PluginMusicalContextSink {
public:
    std::expected<void, std::string> submit_process_timeline(std::shared_ptr<const ProcessTimeline> t) override {
        received.push_back(std::move(t));
        // The sink reports failure on every call, yet the tests expect later timelines to arrive,
        // so an error must not end delivery.
        return std::unexpected(std::string("ignored"));
    }
    std::vector<std::shared_ptr<const ProcessTimeline>> received;
};

std::shared_ptr<const ProcessTimeline> timeline(double bpm, std::uint64_t revision = 0,
                                                std::optional<daw::transport::CycleRange> cycle = std::nullopt,
                                                TimeSignatureMap signatures = {}) {
    // The result is dereferenced unchecked, so callers must pass a valid tempo, signatures and
    // range.
    auto built = ProcessTimeline::new_with_revision(revision, TempoMap::constant(bpm), std::move(signatures), cycle);
    return std::make_shared<const ProcessTimeline>(std::move(*built));
}

TEST(PluginMusicalContextRegistry, ARegistrationIsCalledAtOnceAndAnEqualTimelineAfterItIsNot) {
    PluginMusicalContextRegistry registry;
    auto sink = std::make_shared<RecordingContextSink>();
    const auto first = timeline(120.0);
    registry.register_sink(7, sink, first);
    ASSERT_EQ(sink->received.size(), 1u);
    // A different object with the same 120 bpm: the count stays at 1 until the tempo becomes 140.
    registry.publish(timeline(120.0));
    EXPECT_EQ(sink->received.size(), 1u);
    registry.publish(timeline(140.0));
    EXPECT_EQ(sink->received.size(), 2u);
}

TEST(PluginMusicalContextRegistry, LoopRangeAndRevisionAloneCallNoSinkButBecomeTheLastTimeline) {
    PluginMusicalContextRegistry registry;
    auto sink = std::make_shared<RecordingContextSink>();
    registry.register_sink(1, sink, timeline(120.0));
    const auto looped = timeline(120.0, 9, daw::transport::CycleRange{0, 48'000});
    registry.publish(looped);
    EXPECT_EQ(sink->received.size(), 1u);
    // Compares pointers: the registry must hold this very object, although no sink was given it.
    EXPECT_EQ(registry.last_published(), looped);

    // The revision stays 9 and the loop goes away, but neither counts; the 3/4 signature alone
    // causes the call.
    registry.publish(timeline(120.0, 9, std::nullopt, TimeSignatureMap::constant(3, 4)));
    EXPECT_EQ(sink->received.size(), 2u) << "a signature change is musical";
}

TEST(PluginMusicalContextRegistry, ASecondSinkUnderOneIdReplacesTheFirstAndUnregisteringIgnoresUnknownIds) {
    PluginMusicalContextRegistry registry;
    auto first = std::make_shared<RecordingContextSink>();
    auto second = std::make_shared<RecordingContextSink>();
    registry.register_sink(3, first, timeline(120.0));
    // The new sink is called at once even though the timeline equals the last one, since it has
    // not seen any yet.
    registry.register_sink(3, second, timeline(120.0));
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(first.use_count(), 1) << "the registry let go of the first";
    registry.publish(timeline(90.0));
    // The first sink keeps only its registration call; the second has its own plus the change to
    // 90 bpm.
    EXPECT_EQ(first->received.size(), 1u);
    EXPECT_EQ(second->received.size(), 2u);
    registry.unregister_sink(99);
    registry.unregister_sink(3);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(PluginMusicalContextRegistry, ContentIsComparedExactly) {
    EXPECT_FALSE(musical_content_changed(*timeline(120.0), *timeline(120.0)));
    // nextafter gives the closest double above 120, so even the smallest step counts and there is
    // no tolerance.
    EXPECT_TRUE(musical_content_changed(*timeline(120.0), *timeline(std::nextafter(120.0, 121.0))));
    // Both maps hold the same beats and tempos and differ only in the curve of the first point.
    const TempoPoint ramp[] = {{0.0, 120.0, daw::transport::TempoCurve::Linear}, {4.0, 140.0}};
    const TempoPoint step[] = {{0.0, 120.0, daw::transport::TempoCurve::Step}, {4.0, 140.0}};
    auto a = ProcessTimeline::create(TempoMap::from_points(ramp, 120.0), {}, std::nullopt);
    auto b = ProcessTimeline::create(TempoMap::from_points(step, 120.0), {}, std::nullopt);
    EXPECT_TRUE(musical_content_changed(*a, *b)) << "the curve counts";
}

} // namespace
} // namespace korvanel::engine_worker
