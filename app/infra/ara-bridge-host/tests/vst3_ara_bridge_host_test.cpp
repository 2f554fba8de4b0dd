// The ARA test bundles through the application's bridge host on a VST3 host
// whose main thread is a test executor: the outcome map, every fallback to a
// plain instance with its reason, the bridge document of a request, and the
// live control's store, musical context and timeout.

#include "korvanel/ara_bridge_host/vst3_ara_bridge_control.hpp"
#include "korvanel/ara_bridge_host/vst3_ara_bridge_host.hpp"

#include "daw/plugin_vst3/main_thread_owned_instance.hpp"

#include "ara_bridge_host.hpp"
#include "test_bundles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace korvanel::ara_bridge_host {
namespace {

using ara_bridge::AraArchiveRestoreClass;
using ara_bridge::AraBridgeHostRequest;
using ara_bridge::AraBridgeInstantiationKind;
using ara_bridge::AraBridgeRawArchive;
using daw::plugin_vst3::testing::AraFakeControls;
using daw::plugin_vst3::testing::AraScriptEdit;
using daw::plugin_vst3::testing::BridgeHost;
using daw::plugin_vst3::testing::test_bundle;
namespace fs = std::filesystem;

// The metadata is that of the fake plug-in's own factory, so the fake accepts the archive; only
// the bytes vary between tests.
AraBridgeRawArchive fake_raw_archive(std::string bytes) {
    return AraBridgeRawArchive::from_bytes({DTP_ARA_FACTORY_ID, DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_PLUG_IN_NAME,
                                            DTP_ARA_MANUFACTURER_NAME, DTP_ARA_INFORMATION_URL, DTP_ARA_VERSION},
                                           std::move(bytes));
}

// A request that passes every check, so that a test changes just the part it is about. The class
// id is the same for all bundles, and the bundle path alone selects the plug-in.
AraBridgeHostRequest request_for(const BridgeHost& bridges, const fs::path& bundle,
                                 std::optional<AraBridgeRawArchive> archive = std::nullopt) {
    return {.plugin_identifier = daw::plugin_api::PluginIdentifier::vst3(
                bundle.string(), daw::plugin_vst3::testing::hex_of(DTP_PLAIN_EFFECT_CID)),
            .binding_id = "binding-1",
            .document_name = "Song — binding-1",
            .archive = std::move(archive),
            .timeline = daw::plugin_vst3::testing::shared_timeline(1),
            .transport_sink = bridges.sink,
            .sample_rate = 48'000};
}

// Plain instances have this concrete type and bridged ones do not, which lets the tests tell which
// path made an instance.
bool is_plain_instance(const daw::plugin_api::PluginInstance& instance) {
    return dynamic_cast<const daw::plugin_vst3::MainThreadOwnedVst3PluginInstance*>(&instance) != nullptr;
}

// What the VST3 layer made of each plug-in, as the application sees it.
TEST(Vst3AraBridgeHost, MapsEachBridgeOutcome) {
    BridgeHost bridges;
    // The fixture owns the VST3 host, so the shared pointer gets a deleter that does nothing. The
    // fixture is declared first and therefore outlives the bridge host.
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    AraFakeControls fake(test_bundle("Ara"));
    // Every row sends an archive, so each outcome but the bridged one has to report it as not
    // restored, never as absent.
    const struct {
        const char* name;
        const char* bundle;
        AraScriptEdit script;
        AraBridgeInstantiationKind kind;
        std::optional<std::string> message;
        AraArchiveRestoreClass restore;
    } cases[] = {
        {"bridged", "Ara", {}, AraBridgeInstantiationKind::Bridged, std::nullopt, AraArchiveRestoreClass::Restored},
        {"no ARA", "Plain", {}, AraBridgeInstantiationKind::AraNotExposed,
         "plug-in does not expose the ARA VST3 extension", AraArchiveRestoreClass::NotRestored},
        {"bind failure", "Ara", [](DtpAraScript& s) { s.bind_mode = DTP_ARA_BIND_NULL; },
         AraBridgeInstantiationKind::RoleBindingFailed, "ARA role binding failed", AraArchiveRestoreClass::NotRestored},
        {"model failure", "Ara", [](DtpAraScript& s) { s.refuse_object = DTP_ARA_REFUSE_AUDIO_SOURCE; },
         AraBridgeInstantiationKind::Fallback, "ARA bridge model installation failed (code=-6)",
         AraArchiveRestoreClass::NotRestored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is set before the plug-in is created because it steers binding and model
        // building, and it is set for each row so that a refusal does not carry over into the
        // next.
        fake.configure(daw::plugin_vst3::testing::ara_script(c.script));
        auto made = host.instantiate(request_for(bridges, test_bundle(c.bundle), fake_raw_archive("song state")));
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->kind, c.kind);
        EXPECT_EQ(made->message, c.message);
        EXPECT_EQ(made->restore, c.restore);
        // A control comes with a bridge and only then; the other rows still get a usable instance,
        // of the plain type.
        EXPECT_EQ(made->control != nullptr, c.kind == AraBridgeInstantiationKind::Bridged);
        ASSERT_NE(made->instance, nullptr);
        EXPECT_EQ(is_plain_instance(*made->instance), c.kind != AraBridgeInstantiationKind::Bridged);
        ASSERT_TRUE(made->instance->destroy());
    }
}

// A request the adapter refuses before the VST3 layer sees it: a plain
// instance with the reason, and not a single ARA call.
TEST(Vst3AraBridgeHost, RefusedRequestsFallBackToAPlainInstance) {
    BridgeHost bridges;
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    AraFakeControls fake(test_bundle("Ara"));
    // An archive without a factory id, which the conversion to a VST3 archive refuses.
    auto unnamed = fake_raw_archive("x");
    unnamed.metadata.factory_id.clear();
    // The blank id includes U+3000, an ideographic space, so trimming has to know more than ASCII
    // white space. The id with a NUL is built with its length of 3, since the bare literal would
    // end at "a" and be valid.
    const struct {
        const char* name;
        std::function<void(AraBridgeHostRequest&)> edit;
        std::string message;
        AraArchiveRestoreClass restore;
    } cases[] = {
        {"blank binding id", [](auto& r) { r.binding_id = " \t\u3000"; }, "ARA binding ID must be a non-empty C-string",
         AraArchiveRestoreClass::NotRestored},
        {"NUL in the binding id", [](auto& r) { r.binding_id = std::string("a\0b", 3); },
         "ARA binding ID must be a non-empty C-string", AraArchiveRestoreClass::NotRestored},
        {"empty binding id without archive",
         [](auto& r) {
             r.binding_id.clear();
             // With the archive gone as well there was nothing to restore, so this is the one row
             // that expects the class for no archive.
             r.archive.reset();
         },
         "ARA binding ID must be a non-empty C-string", AraArchiveRestoreClass::NoArchive},
        {"blank document name", [](auto& r) { r.document_name = "  "; }, "", AraArchiveRestoreClass::NotRestored},
        {"no sample rate", [](auto& r) { r.sample_rate = 0; }, "", AraArchiveRestoreClass::NotRestored},
        {"refused archive", [&](auto& r) { r.archive = unnamed; }, "", AraArchiveRestoreClass::NotRestored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the calls recorded for the previous row, so that the empty list checked below
        // speaks for this request alone.
        fake.reset();
        auto request = request_for(bridges, test_bundle("Ara"), fake_raw_archive("song state"));
        c.edit(request);
        auto made = host.instantiate(request);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->kind, AraBridgeInstantiationKind::Fallback);
        ASSERT_TRUE(made->message.has_value());
        // An empty text in the table means the reason is worded outside the adapter; the test then
        // asks only that there is one.
        if (!c.message.empty()) {
            EXPECT_EQ(*made->message, c.message);
        } else {
            EXPECT_FALSE(made->message->empty());
        }
        EXPECT_EQ(made->restore, c.restore);
        EXPECT_EQ(made->control, nullptr);
        ASSERT_NE(made->instance, nullptr);
        EXPECT_TRUE(is_plain_instance(*made->instance));
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(fake.calls().empty()) << "no ARA call: " << fake.calls().front();
        ASSERT_TRUE(made->instance->destroy());
    }
}

TEST(Vst3AraBridgeHost, FailsOnlyWhenNoInstanceCanBeMadeAtAll) {
    BridgeHost bridges;
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    const auto missing = test_bundle("Ara").parent_path() / "NoSuchBundle.vst3";
    // The error of a plain instantiation is the reference, because the bridge host has to return
    // this text and not its own reason.
    const auto plain_error = bridges.host.instantiate(request_for(bridges, missing).plugin_identifier);
    ASSERT_FALSE(plain_error);
    // The valid id fails in the bridge attempt and then in the fallback, while the empty id goes
    // straight to the fallback. Both have to end with the same host error, so the complaint about
    // the id does not hide it.
    for (const char* binding_id : {"binding-1", ""}) {
        SCOPED_TRACE(binding_id);
        auto request = request_for(bridges, missing);
        request.binding_id = binding_id;
        const auto made = host.instantiate(request);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), plain_error.error().display());
    }
}

TEST(Vst3AraBridgeHost, TheDocumentIsATenthOfASecondOfSilenceNamedAfterTheBinding) {
    BridgeHost bridges;
    auto request = request_for(bridges, test_bundle("Ara"));
    const auto spec = bridge_document_spec(request);
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->document_name, "Song — binding-1");
    EXPECT_EQ(spec->musical_context_name, "Host Timeline");
    EXPECT_EQ(spec->region_sequence_name, "ARA Bridge");
    EXPECT_EQ(spec->audio_source_name, "ARA Bridge Silence");
    EXPECT_EQ(spec->audio_source_persistent_id, "binding-1.source");
    EXPECT_EQ(spec->audio_modification_name, "ARA Bridge Modification");
    EXPECT_EQ(spec->audio_modification_persistent_id, "binding-1.modification");
    EXPECT_EQ(spec->playback_region_name, "ARA Bridge Region");
    EXPECT_EQ(spec->pcm.channel_count(), 2);
    // A tenth of 48000 is 4800 frames, and 4800 / 48000 gives the 0.1 s checked below.
    EXPECT_EQ(spec->pcm.frame_count(), 4'800u);
    EXPECT_EQ(spec->pcm.sample_rate(), 48'000.0);
    EXPECT_EQ(spec->playback_start, 0.0);
    EXPECT_DOUBLE_EQ(spec->playback_duration, 0.1);
    // Rates under 10 have no whole frame in a tenth of a second, so they get one frame and a
    // longer clip: 1/9 s at rate 9 and a full second at rate 1.
    const struct {
        std::uint32_t rate;
        std::uint64_t frames;
        double seconds;
    } rates[] = {{44'100, 4'410, 0.1}, {9, 1, 1.0 / 9}, {1, 1, 1.0}};
    for (const auto& r : rates) {
        request.sample_rate = r.rate;
        const auto at_rate = bridge_document_spec(request);
        ASSERT_TRUE(at_rate) << at_rate.error();
        EXPECT_EQ(at_rate->pcm.frame_count(), r.frames) << r.rate;
        EXPECT_DOUBLE_EQ(at_rate->playback_duration, r.seconds) << r.rate;
    }
}

// The live control: an archive with the fake's metadata and its document,
// timelines queued for the coordinator, and errors once the bridge is gone.
TEST(Vst3AraBridgeControl, StoresArchivesAndForwardsTimelines) {
    BridgeHost bridges;
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    AraFakeControls fake(test_bundle("Ara"));
    auto made = host.instantiate(request_for(bridges, test_bundle("Ara"), fake_raw_archive("song state")));
    ASSERT_TRUE(made) << made.error();
    ASSERT_NE(made->control, nullptr);
    const auto stored = made->control->store_archive(std::chrono::seconds(2));
    ASSERT_TRUE(stored) << stored.error().text;
    // The bytes do not matter here; the empty archive is built only for its metadata.
    EXPECT_EQ(stored->metadata, fake_raw_archive("").metadata);
    // The magic at the start shows that the plug-in wrote a document of its own, and the ending
    // shows that this document carries the state restored from the request.
    EXPECT_TRUE(stored->view().starts_with(DTP_ARA_DOCUMENT_MAGIC));
    EXPECT_TRUE(stored->view().ends_with("song state"));

    const auto sink = made->control->musical_context_sink();
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->submit_process_timeline(daw::plugin_vst3::testing::shared_timeline(2)));

    ASSERT_TRUE(made->instance->destroy());
    // Submitting only queues a timeline, so the sink may still accept some just after the instance
    // is destroyed; the test polls until the first refusal.
    EXPECT_TRUE(daw::testing::eventually(
        [&] { return !sink->submit_process_timeline(daw::plugin_vst3::testing::shared_timeline(3)).has_value(); },
        std::chrono::seconds(2)));
    const auto after = made->control->store_archive(std::chrono::seconds(1));
    ASSERT_FALSE(after);
    // A bridge that is gone is an error of the call, with text, and not one of the store outcomes,
    // which have kinds of their own and no text.
    EXPECT_EQ(after.error().kind, ara_bridge::AraBridgeStoreFailure::Kind::Error);
    EXPECT_FALSE(after.error().text.empty());
}

// A store asked to wait 15 s while the main thread hangs gives up after the
// VST3 layer's 10 s.
TEST(Vst3AraBridgeControl, AStoreWaitsAtMostTenSeconds) {
    BridgeHost bridges(std::chrono::seconds(30));
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    AraFakeControls fake(test_bundle("Ara"));
    auto made = host.instantiate(request_for(bridges, test_bundle("Ara")));
    ASSERT_TRUE(made) << made.error();
    ASSERT_NE(made->control, nullptr);
    // Result and waiting time are declared outside the block so that they can be checked after the
    // main thread is released.
    std::expected<AraBridgeRawArchive, ara_bridge::AraBridgeStoreFailure> stored;
    std::chrono::steady_clock::duration waited{};
    {
        // Holds the main thread only for this block. It has to be free again before the instance
        // is destroyed at the end of the test.
        daw::plugin_vst3::testing::BlockedThread hung(*bridges.executor);
        const auto start = std::chrono::steady_clock::now();
        stored = made->control->store_archive(std::chrono::seconds(15));
        waited = std::chrono::steady_clock::now() - start;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ara_bridge::AraBridgeStoreFailure::Kind::Error);
    // The lower bound leaves a little room for timing and shows that the store really waited; the
    // upper bound lies far below the 15 s asked for, so the limit and not the argument ended the
    // wait.
    EXPECT_GE(waited, std::chrono::milliseconds(9'900));
    EXPECT_LE(waited, std::chrono::milliseconds(10'500));
    ASSERT_TRUE(made->instance->destroy());
}

} // namespace
} // namespace korvanel::ara_bridge_host
