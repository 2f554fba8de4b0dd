// The three writers of the cache file at once: a scan (its save lands while
// the others run), 200 capability write-backs and 20 relocations, with a
// reader that loads the file all along without taking any lock. The file must
// always be whole, and in the end hold every change, as must the list.

#include "korvanel/plugin_commands/catalog_resolution.hpp"
#include "korvanel/plugin_commands/plugin_relocate.hpp"
#include "korvanel/plugin_commands/scan_commands.hpp"

#include "korvanel/plugin_catalog/bundle_signature.hpp"
#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "../catalog_command_fixture.hpp"

#include <atomic>
#include <thread>

namespace korvanel::ui::plugin_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;
using engine_event::PluginEvent;

// Seeds the cache file and the in-memory list with the same plug-ins, starts a scan, and lets one
// thread write capabilities back while another relocates a single class from copy to copy. A
// polling reader counts bad loads from before the scan starts until after it goes idle. When the
// writers are done, file and list are each searched for what the writers should have left. The
// constants set both the seed and the loops, so the checks at the end walk the same bundle and
// class numbers as the write-backs.
constexpr int kBundles = 10;
constexpr int kClassesPerBundle = 20;
constexpr int kRelocations = 20;

// Gives each class its own pair of bus counts, so a write-back that lands on the wrong class fails
// the final comparison. Bundle 3, class 7 gets 4 event inputs and 8 audio outputs.
PluginCapabilities written_for(int bundle, int klass) {
    return {.probed = true,
            .event_input_buses = static_cast<std::uint16_t>(bundle + 1),
            .audio_output_buses = static_cast<std::uint16_t>(klass + 1)};
}

struct CacheFileWriters : testing::CatalogCommandTest {};

TEST_F(CacheFileWriters, ConcurrentWritersNeitherTearTheFileNorLoseAChange) {
    // Single-file bundles the scan reuses from the cache, and one it probes.
    plugin_catalog::PluginCacheFile initial;
    initial.scanned_at_iso = "2020-01-01T00:00:00+00:00";
    std::vector<std::string> bundle_paths;
    for (int b = 0; b < kBundles; ++b) {
        const fs::path bundle = folder_ / "vst3" / ("F" + std::to_string(b) + ".vst3");
        testing::write_text(bundle, "bundle " + std::to_string(b));
        // Taken after the file is written, so that the cached time and size describe what the scan
        // will find on disk.
        const auto signature = plugin_catalog::bundle_signature(bundle);
        ASSERT_TRUE(signature.has_value());
        plugin_catalog::PluginCacheBundleEntry entry{bundle.string(), signature->mtime_ms, signature->size_bytes, {}, {}};
        for (int c = 0; c < kClassesPerBundle; ++c) {
            PluginInfo info;
            // The same path and class id are rebuilt for the write-backs and the final checks, so
            // the three spellings must stay alike.
            info.identifier = PluginIdentifier::vst3(bundle.string(), "C" + std::to_string(b) + "_" + std::to_string(c));
            info.name = info.identifier.class_id;
            entry.plugins.push_back(info);
        }
        initial.entries.push_back(entry);
        bundle_paths.push_back(bundle.string());
    }
    // Left out of the seeded entries, so that its presence in the saved file at the end can be
    // credited to the scan.
    testing::copy_bundle("Plain", folder_ / "vst3-second");
    ASSERT_TRUE(plugin_catalog::plugin_cache::save_atomic(cache_path(), initial).has_value());
    cache_state_->replace(initial.flatten_plugins());

    std::vector<fs::path> targets;
    // Copies of one bundle in folders 0 to 19, so each relocation moves the same class on to the
    // next path.
    for (int r = 0; r < kRelocations; ++r) targets.push_back(testing::copy_bundle("Gain", folder_ / "moved" / std::to_string(r)));
    const auto gain_classes = plugin_catalog::scan_bundle_isolated(targets[0], nullptr, context_.probe);
    ASSERT_TRUE(gain_classes.has_value() && !gain_classes->empty());
    const std::string gain_class = gain_classes->front().identifier.class_id;

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (writing.load()) {
            const auto seen = plugin_catalog::plugin_cache::load_existing(cache_path());
            // The seed already holds 10 entries and no writer should shrink it, so a load with 9
            // counts as torn just like a failed one.
            if (!seen || seen->entries.size() < kBundles) torn.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });

    ASSERT_TRUE(plugin_scan_start(scan_state_, scan_workers_, cache_state_, context_, {}).has_value());
    // The writers start after the first scan event, so their changes come later than the scan's
    // own reading of the file, and its save must not put the old content back.
    ASSERT_TRUE(sink_->wait_for(1, 120s)) << "the scan has loaded the cache";

    std::thread write_backs([&] {
        for (int b = 0; b < kBundles; ++b) {
            for (int c = 0; c < kClassesPerBundle; ++c) {
                const auto identifier = PluginIdentifier::vst3(bundle_paths[b], "C" + std::to_string(b) + "_" + std::to_string(c));
                write_back_probed_capabilities(context_.data_dir, *cache_state_, identifier, written_for(b, c));
            }
        }
    });
    // One thread takes the targets in order, which makes the last one the expected final place of
    // the class.
    std::thread relocations([&] {
        for (const fs::path& target : targets) {
            const auto moved = plugin_relocate(context_, *cache_state_, *main_thread_,
                                               {"track", "slot", target.string(), gain_class});
            EXPECT_TRUE(moved.has_value());
        }
    });
    write_backs.join();
    relocations.join();
    // The reader is stopped after this wait, so it also watches the scan's save.
    wait_until_idle();
    writing.store(false);
    reader.join();

    EXPECT_EQ(torn.load(), 0) << "a reader saw a missing, cut or mixed file";
    const auto events = sink_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<PluginEvent::ScanCompleted>(events.back().value));

    const auto saved = plugin_catalog::plugin_cache::load(cache_path());
    const auto list = cache_state_->copy();
    for (int b = 0; b < kBundles; ++b) {
        for (int c = 0; c < kClassesPerBundle; ++c) {
            const auto identifier = PluginIdentifier::vst3(bundle_paths[b], "C" + std::to_string(b) + "_" + std::to_string(c));
            // Identifier and capabilities must match on the same plug-in; the seeded entry alone
            // would satisfy the identifier.
            const auto in = [&](const std::vector<PluginInfo>& plugins) {
                return std::ranges::any_of(plugins, [&](const PluginInfo& info) {
                    return info.identifier == identifier && info.capabilities == written_for(b, c);
                });
            };
            EXPECT_TRUE(in(saved.flatten_plugins())) << "file lost the write-back of " << identifier.class_id;
            EXPECT_TRUE(in(list)) << "list lost the write-back of " << identifier.class_id;
        }
    }
    // Counts bundle entries, not classes: if the entry for folder 18 kept the class beside that
    // for 19, this would give 2.
    const auto holders = std::ranges::count_if(saved.entries, [&](const plugin_catalog::PluginCacheBundleEntry& entry) {
        return std::ranges::any_of(entry.plugins, [&](const PluginInfo& info) { return info.identifier.class_id == gain_class; });
    });
    EXPECT_EQ(holders, 1);
    EXPECT_TRUE(std::ranges::any_of(saved.entries, [&](auto& entry) { return entry.path == targets.back().string(); }))
        << "the last relocation's bundle";
    const auto listed_gain = std::ranges::count_if(list, [&](const PluginInfo& info) { return info.identifier.class_id == gain_class; });
    EXPECT_EQ(listed_gain, 1);
    EXPECT_TRUE(std::ranges::any_of(list, [&](const PluginInfo& info) {
        return info.identifier.class_id == gain_class && info.identifier.path == targets.back().string();
    }));
    EXPECT_TRUE(std::ranges::any_of(saved.entries, [&](auto& entry) { return entry.path.ends_with("Plain.vst3"); }))
        << "the scan's own change";
}

} // namespace
} // namespace korvanel::ui::plugin_commands
