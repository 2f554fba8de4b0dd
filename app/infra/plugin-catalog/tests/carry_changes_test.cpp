// What a scan's save keeps of the changes other writers made to the cache
// file while the scan ran.

#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include <gtest/gtest.h>

namespace korvanel::plugin_catalog {
namespace {

using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;

// The class id also serves as the name, so two plug-ins here differ only in path, class id and
// capabilities.
PluginInfo plugin(const std::string& path, const std::string& class_id, PluginCapabilities capabilities = {}) {
    return {PluginIdentifier::vst3(path, class_id), class_id, "V", "1", "Fx", false, capabilities};
}

// Time and size are 1 in each entry, so no case depends on a changed signature.
PluginCacheBundleEntry entry(const std::string& path, std::vector<PluginInfo> plugins,
                             std::optional<std::string> error = std::nullopt) {
    return {path, 1, 1, std::move(plugins), std::move(error)};
}

PluginCacheFile file(std::vector<PluginCacheBundleEntry> entries) {
    PluginCacheFile out;
    out.entries = std::move(entries);
    return out;
}

// A result as a scan that reused every entry of `cache` gives it.
ScanWithCacheResult reused(const PluginCacheFile& cache) {
    ScanWithCacheResult result;
    result.cache_file = cache;
    for (const auto& e : cache.entries) {
        // Entries with an error stay in the cache file but add nothing to the plug-in list, which
        // is why the two are compared separately below.
        if (!e.error) result.plugins.insert(result.plugins.end(), e.plugins.begin(), e.plugins.end());
    }
    return result;
}

TEST(CarryChangesSince, KeepsWriteBacksAndRelocationsThatLandedDuringTheScan) {
    const PluginCapabilities probed{.probed = true, .audio_input_buses = 2, .audio_output_buses = 2};
    const auto a = entry("/a.vst3", {plugin("/a.vst3", "A1"), plugin("/a.vst3", "A2")});
    const auto b = entry("/b.vst3", {plugin("/b.vst3", "K")});
    const auto c = entry("/c.vst3", {}, "failed");
    const auto base = file({a, b, c});
    auto a_written = a;
    // Only the second class is probed, so the write-back has to reach the right class within the
    // bundle and leave A1 alone.
    a_written.plugins[1].capabilities = probed;
    // The same class id K under a new path. A relocation shows as /b.vst3 gone from the current
    // file and /new/b.vst3 added to it.
    const auto moved = entry("/new/b.vst3", {plugin("/new/b.vst3", "K")});

    struct Case {
        const char* what;
        PluginCacheFile current;
        ScanWithCacheResult result;
        ScanWithCacheResult expected;
    };
    // Each case sets the file as it is now and the scan's result against the same base. In the
    // last one the result lacks c, which is in both base and current: an unchanged entry is not
    // brought back, while the new /d.vst3 is added. Its error keeps class D out of the plug-in
    // list.
    const Case cases[] = {
        {"nothing changed", base, reused(base), reused(base)},
        {"capabilities written back", file({a_written, b, c}), reused(base), reused(file({a_written, b, c}))},
        {"capabilities of a bundle the scan no longer found", file({a_written, b, c}), reused(file({b, c})),
         reused(file({b, c}))},
        {"a relocation away from a bundle the scan found", file({a, c, moved}), reused(base),
         reused(file({a, c, moved}))},
        {"a relocation onto a bundle the scan handled itself", file({a, c, moved}), reused(file({a, b, c, moved})),
         reused(file({a, c, moved}))},
        {"an entry with an error added", file({a, b, c, entry("/d.vst3", {plugin("/d.vst3", "D")}, "bad")}),
         reused(file({a, b})), reused(file({a, b, entry("/d.vst3", {plugin("/d.vst3", "D")}, "bad")}))},
    };
    for (const Case& c : cases) {
        // A copy, because carry_changes_since edits the result in place and the cases are const.
        ScanWithCacheResult result = c.result;
        carry_changes_since(base, c.current, result);
        EXPECT_EQ(result.cache_file, c.expected.cache_file) << c.what;
        EXPECT_EQ(result.plugins, c.expected.plugins) << c.what;
    }
}

} // namespace
} // namespace korvanel::plugin_catalog
