/*
 * Lists the devices of a fake back end through a cache that keeps its last good scan and through
 * the device runtime's inventory, then opens an engine on one of them. The back end comes from a
 * factory that counts list calls in a shared counter, so a test can tell a real scan, which costs
 * two calls, from a reused one. The test keeps its own handle on the fake and uses it to make
 * listing fail or to take away the default device between calls.
 */
#include <gtest/gtest.h>

#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/audio_device_list_cache.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using testing::counting_factory;

// A fake with the default stereo output plus a second output and an input
// that offers more channels than its default configuration.
std::shared_ptr<FakeAudioBackend> fake_with_devices() {
    auto fake = testing::fake_backend_with_output();
    // Two channels by default but a configuration of eight, so the listing has to report 2 and 8
    // as separate numbers.
    fake->add_device(daw::audio_device::fake_output_device("Wide Out", 2, {{8, 48'000, 48'000, std::nullopt}}));
    daw::audio_device::FakeDevice input;
    input.info = {daw::audio_device::make_device_id(AudioDeviceDirection::Input, "Mic"), "Mic", 2, 8,
                  AudioDeviceDirection::Input, true};
    fake->add_device(std::move(input));
    return fake;
}

// Writes the value as compact JSON, so a comparison with the text pins the order of the keys as
// well as their values.
template <typename T>
std::string compact_json(const T& value) {
    std::string out;
    auto writer = daw::core::json::JsonWriter::compact(out);
    writer.value(value);
    EXPECT_TRUE(writer.finish().has_value());
    return out;
}

// The order of the members matters: they are initialised as declared, and the cache's factory is
// built from `fake` and `lists`, which must exist by then.
struct ListingRig {
    std::shared_ptr<FakeAudioBackend> fake = fake_with_devices();
    std::shared_ptr<std::atomic<int>> lists = std::make_shared<std::atomic<int>>(0);
    AudioDeviceListCache cache{counting_factory(fake, lists)};
};

TEST(AudioDeviceListCache, OneScanListsBothDirectionsAndIsReusedUntilForcedOrInvalidated) {
    ListingRig rig;
    auto first = rig.cache.scan(false);
    ASSERT_TRUE(first) << first.error();
    // One list call for each direction. The counter stays at 2 for a reused scan, then goes to 4
    // after the forced one and to 6 after the invalidation.
    EXPECT_EQ(rig.lists->load(), 2);
    EXPECT_EQ(first->outputs.size(), 2u);
    EXPECT_EQ(first->inputs.size(), 1u);

    auto again = rig.cache.scan(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(rig.lists->load(), 2);

    ASSERT_TRUE(rig.cache.scan(true));
    EXPECT_EQ(rig.lists->load(), 4);

    rig.cache.invalidate();
    ASSERT_TRUE(rig.cache.scan(false));
    EXPECT_EQ(rig.lists->load(), 6);
}

TEST(AudioDeviceListCache, AFailedScanLeavesTheCacheEmpty) {
    ListingRig rig;
    rig.fake->set_listing_failure(daw::audio_api::AudioError::io_error("enumerate Output audio devices: gone"));
    auto failed = rig.cache.scan(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), daw::audio_api::AudioError::io_error("enumerate Output audio devices: gone").display());

    rig.fake->set_listing_failure(std::nullopt);
    // The count is read here rather than assumed, because a failed scan need not have asked for
    // both directions. Two more calls from an unforced scan show that the failure was not kept as
    // a result.
    const int before = rig.lists->load();
    ASSERT_TRUE(rig.cache.scan(false));
    EXPECT_EQ(rig.lists->load(), before + 2);
}

TEST(AudioDeviceListCache, AFailedBackEndIsReportedWithItsText) {
    // Here the factory itself fails, so there is no back end to list; the scan passes on the
    // display text of its error.
    AudioDeviceListCache cache([]() -> std::expected<std::shared_ptr<AudioBackend>, daw::audio_api::AudioError> {
        return std::unexpected(daw::audio_api::AudioError::unsupported_config("no host"));
    });
    auto failed = cache.scan(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), daw::audio_api::AudioError::unsupported_config("no host").display());
}

TEST(AudioDeviceDtos, KeysComeInWireOrderAndAnInputReportsItsLargestCount) {
    ListingRig rig;
    auto scanned = rig.cache.scan(false);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(compact_json(scanned->outputs),
              R"([{"id":"name:v1:out:Fake Out","name":"Fake Out","isDefault":true,"defaultOutputChannels":2,)"
              R"("maxOutputChannels":2},{"id":"name:v1:out:Wide Out","name":"Wide Out","isDefault":false,)"
              R"("defaultOutputChannels":2,"maxOutputChannels":8}])");
    // The microphone has 2 channels by default and 8 at most; the single `channels` key carries
    // the 8.
    EXPECT_EQ(compact_json(scanned->inputs),
              R"([{"id":"name:v1:in:Mic","name":"Mic","isDefault":true,"channels":8}])");
}

TEST(SystemAudioEngineDeviceRuntime, TheInventoryHoldsBothDirectionsAndTheDefaultOutput) {
    ListingRig rig;
    SystemAudioEngineDeviceRuntime runtime(counting_factory(rig.fake, rig.lists));
    auto scan = runtime.inventory();
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->system_default_output, AudioDeviceId{"name:v1:out:Fake Out"});
    ASSERT_NE(scan->inventory.output(AudioDeviceId{"name:v1:out:Wide Out"}), nullptr);
    EXPECT_EQ(scan->inventory.output(AudioDeviceId{"name:v1:out:Wide Out"})->max_channels, 8u);
    ASSERT_NE(scan->inventory.input(AudioDeviceId{"name:v1:in:Mic"}), nullptr);

    // Without a default output the devices are still listed, so the inventory succeeds and only
    // the default is empty.
    rig.fake->set_default_device(AudioDeviceDirection::Output, std::nullopt);
    auto without_default = runtime.inventory();
    ASSERT_TRUE(without_default);
    EXPECT_EQ(without_default->system_default_output, std::nullopt);

    rig.fake->set_listing_failure(daw::audio_api::AudioError::io_error("enumerate Output audio devices: gone"));
    // The same runtime has answered twice by now, so this failure also shows that it lists afresh
    // instead of repeating an earlier inventory.
    EXPECT_FALSE(runtime.inventory());
}

TEST(SystemAudioEngineDeviceRuntime, OpensASilentEngineRememberingTheRequest) {
    ListingRig rig;
    SystemAudioEngineDeviceRuntime runtime(counting_factory(rig.fake, rig.lists));
    const AudioDeviceId wide{"name:v1:out:Wide Out"};
    // The two configurations differ in their buffer size, 1024 against 512 frames, so the check
    // below can tell which of them the engine remembers as the request: the first.
    auto engine = runtime.open_silent({std::nullopt, wide, {48'000, 1024, 2}, {48'000, 512, 2}});
    ASSERT_TRUE(engine) << engine.error().display();
    EXPECT_EQ((*engine)->resolved_device_id(), wide);
    EXPECT_EQ((*engine)->requested_config(), (DeviceConfig{48'000, 1024, 2}));
    EXPECT_TRUE((*engine)->output_routing().empty());

    // A named device that is not listed fails the opening, with no fall back to another output.
    auto missing = runtime.open_silent({std::nullopt, AudioDeviceId{"name:v1:out:Gone"}, {}, {48'000, 512, 2}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("audio device not found")) << missing.error().display();
}

} // namespace
} // namespace korvanel::audio_engine
