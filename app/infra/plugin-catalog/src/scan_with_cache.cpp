/*
 * Scans all bundles in the given folders, probing only those the previous cache cannot answer for,
 * and builds a new cache with the plugin and failure lists. BundleScan decides for each bundle
 * whether to skip, reuse or probe, and writes straight into the shared result. The pedal records
 * which bundle is being probed, so that one left unfinished is skipped by the next scan. A
 * cancelled scan fills up from the previous cache. carry_changes_since then merges the differences
 * between two other cache states into a finished result.
 */
#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include "korvanel/plugin_catalog/bundle_signature.hpp"
#include "korvanel/plugin_catalog/scan_folders.hpp"

#include "daw/core/rfc3339.hpp"
#include "daw/core/utf8_text.hpp"

#include <algorithm>
#include <ctime>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace korvanel::plugin_catalog {

namespace fs = std::filesystem;
using daw::plugin_api::PluginInfo;

namespace {

using PathSet = std::unordered_set<std::string>;
using EntryIndex = std::unordered_map<std::string, const PluginCacheBundleEntry*>;

// By path text; of two entries with one path the later one counts.
EntryIndex index_by_path(const PluginCacheFile& file) {
    // The index points into the file's entries, so the file must outlive it and stay unchanged.
    EntryIndex index;
    for (const auto& entry : file.entries) index.insert_or_assign(entry.path, &entry);
    return index;
}

const PluginCacheBundleEntry* find(const EntryIndex& index, const std::string& path) {
    const auto found = index.find(path);
    return found == index.end() ? nullptr : found->second;
}

std::string now_rfc3339() {
    struct timespec now {};
    std::timespec_get(&now, TIME_UTC);
    return daw::core::rfc3339_utc(now);
}

void append_plugins(std::vector<PluginInfo>& list, const std::vector<PluginInfo>& plugins) {
    list.insert(list.end(), plugins.begin(), plugins.end());
}

// One bundle that is not cancelled; answers false when the probe was cancelled.
class BundleScan {
public:
    // Holds references to the options and the result and pointers into the previous cache, so all
    // three must outlive the scan.
    BundleScan(const PluginCacheFile& previous, const ScanOptions& options, ScanWithCacheResult& result)
        : options_(options),
          result_(result),
          previous_(index_by_path(previous)),
          skip_(options.skip_paths.begin(), options.skip_paths.end()),
          force_(options.force_rescan_paths.begin(), options.force_rescan_paths.end()) {}

    // Bundles still on the pedal were begun but not finished. They are remembered for this scan
    // unless a rescan is forced, and then the pedal is cleared. Must run before the first
    // handle(), which reads auto_skip_ and may begin new pedal records.
    void take_stale_pedal() {
        if (!options_.pedal) return;
        for (const fs::path& stale : options_.pedal->read_stale()) {
            if (!force_.contains(stale.native())) auto_skip_.insert(stale.native());
        }
        options_.pedal->write({});
    }

    // The order of the checks is the priority: a user skip beats even a forced rescan, then come
    // the automatic skip, missing metadata, reuse and finally the probe.
    bool handle(const fs::path& bundle) {
        const std::string& text = bundle.native();
        const PluginCacheBundleEntry* cached = find(previous_, text);
        if (skip_.contains(text)) {
            // A skipped bundle keeps its cached entry and any earlier error text, but its plugins
            // are not listed.
            fail(bundle, cached != nullptr && cached->error ? *cached->error : std::string(kSkippedByUser));
            if (cached != nullptr) result_.cache_file.entries.push_back(*cached);
            return true;
        }
        // Taken before the probe, so if the bundle changes while being probed, the stored
        // signature no longer matches and the next scan probes it again.
        const std::optional<BundleSignature> signature = bundle_signature(bundle);
        if (auto_skip_.contains(text)) {
            fail(bundle, std::string(kAutoSkipped));
            // Stored as an error under the current signature, so later scans reuse the skip until
            // the bundle changes or is rescanned.
            if (signature) add_entry(text, *signature, {}, std::string(kAutoSkipped));
            return true;
        }
        if (!signature) {
            fail(bundle, std::string(kMetadataUnavailable));
            return true;
        }
        // Both time and size must match. With 1000 ms and 50 bytes cached, a bundle now at 1000 ms
        // and 51 bytes is probed.
        if (!options_.rescan_all && !force_.contains(text) && cached != nullptr &&
            cached->mtime_ms == signature->mtime_ms && cached->size_bytes == signature->size_bytes) {
            result_.cache_file.entries.push_back(*cached);
            // Failures are reused as well, so a broken bundle is not started again on every scan.
            if (cached->error) {
                fail(bundle, *cached->error);
            } else {
                append_plugins(result_.plugins, cached->plugins);
            }
            return true;
        }
        return probe(bundle, *signature);
    }

    // The previous entries of the bundles a cancelled scan did not handle, as
    // a reuse would have taken them.
    void keep_unhandled(std::span<const fs::path> bundles) {
        for (const fs::path& bundle : bundles) {
            const PluginCacheBundleEntry* cached = find(previous_, bundle.native());
            if (cached == nullptr) continue;
            result_.cache_file.entries.push_back(*cached);
            if (!cached->error && !skip_.contains(bundle.native())) append_plugins(result_.plugins, cached->plugins);
        }
    }

private:
    bool probe(const fs::path& bundle, const BundleSignature& signature) {
        // Written before the plug-in code runs, so a record remains if this process dies during
        // the probe.
        if (options_.pedal) options_.pedal->begin(bundle);
        ProbeResult probed = scan_bundle_isolated(bundle, options_.cancel, options_.probe);
        // A probe cancelled while stopping is set stays unfinished on the pedal; any other end,
        // even a plain cancel, finishes it.
        const bool cut_by_stop = !probed && probed.error().kind() == ProbeFailureKind::Cancelled &&
                                 options_.stopping != nullptr && options_.stopping->load(std::memory_order_acquire);
        if (options_.pedal && !cut_by_stop) options_.pedal->finish(bundle);
        if (probed) {
            // Copied into the list first, because the next line moves the plugins into the cache
            // entry.
            append_plugins(result_.plugins, *probed);
            add_entry(bundle.native(), signature, std::move(*probed), std::nullopt);
            return true;
        }
        // No failure and no entry is recorded; the caller then restores the previous entry through
        // keep_unhandled.
        if (probed.error().kind() == ProbeFailureKind::Cancelled) return false;
        std::string reason = probed.error().display();
        fail(bundle, reason);
        add_entry(bundle.native(), signature, {}, std::move(reason));
        return true;
    }

    void fail(const fs::path& bundle, std::string reason) {
        result_.failed_items.push_back({bundle, std::move(reason)});
    }

    void add_entry(const std::string& path, const BundleSignature& signature, std::vector<PluginInfo> plugins,
                   std::optional<std::string> error) {
        result_.cache_file.entries.push_back(
            {path, signature.mtime_ms, signature.size_bytes, std::move(plugins), std::move(error)});
    }

    const ScanOptions& options_;
    ScanWithCacheResult& result_;
    const EntryIndex previous_;
    const PathSet skip_;
    const PathSet force_;
    PathSet auto_skip_;
};

bool cancel_requested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

} // namespace

ScanWithCacheResult scan_with_cache(const std::vector<fs::path>& scan_dirs, const PluginCacheFile& previous,
                                    const ScanOptions& options) {
    ScanWithCacheResult result;
    BundleScan scan(previous, options, result);
    scan.take_stale_pedal();
    const std::vector<fs::path> bundles = collect_scan_bundles(scan_dirs);
    const auto total = static_cast<std::uint32_t>(bundles.size());
    // The count is of bundles already done: three bundles report 0, 1 and 2 of 3, then 3 of 3 with
    // an empty path.
    const auto progress = [&](std::string path, std::size_t completed) {
        if (options.on_progress) options.on_progress({std::move(path), static_cast<std::uint32_t>(completed), total});
    };

    for (std::size_t i = 0; i < bundles.size(); ++i) {
        if (!cancel_requested(options.cancel)) {
            progress(daw::core::lossy_utf8(bundles[i].native()), i);
            if (scan.handle(bundles[i])) continue;
        }
        // Reached when cancel was seen before bundle i or during its probe. Either way bundle i is
        // not handled, so the kept range starts with it.
        result.cancelled = true;
        scan.keep_unhandled(std::span(bundles).subspan(i));
        // The old time stays, since the scan did not complete.
        result.cache_file.scanned_at_iso = previous.scanned_at_iso;
        return result;
    }
    progress({}, bundles.size());
    result.cache_file.scanned_at_iso = now_rfc3339();
    return result;
}

std::expected<std::vector<PluginInfo>, daw::audio_api::AudioError> scan_single_bundle(const fs::path& bundle_path,
                                                                                       const ProbeSettings& probe) {
    ProbeResult probed = scan_bundle_isolated(bundle_path, nullptr, probe);
    if (!probed) return std::unexpected(daw::audio_api::AudioError::io_error(probed.error().display()));
    return std::move(*probed);
}

namespace {

// Compares whole entries, so a change in any compared field, such as one plugin's capabilities,
// makes an entry count as different.
bool holds_equal(const std::vector<PluginCacheBundleEntry>& entries, const PluginCacheBundleEntry& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The pointer goes into the list and is valid only until the list is changed in size.
PluginInfo* first_class(std::vector<PluginInfo>& list, const daw::plugin_api::PluginIdentifier& identifier) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const PluginInfo& info) {
        return info.identifier.path == identifier.path && info.identifier.class_id == identifier.class_id;
    });
    return found == list.end() ? nullptr : &*found;
}

// Removes every entry with this path and, for each plugin in it, the first listed plugin with an
// equal identifier.
void drop_entries_of(const std::string& path, ScanWithCacheResult& result) {
    auto& entries = result.cache_file.entries;
    for (auto entry = entries.begin(); entry != entries.end();) {
        if (entry->path != path) {
            ++entry;
            continue;
        }
        for (const PluginInfo& info : entry->plugins) {
            const auto listed = std::find_if(result.plugins.begin(), result.plugins.end(),
                                             [&](const PluginInfo& p) { return p.identifier == info.identifier; });
            if (listed != result.plugins.end()) result.plugins.erase(listed);
        }
        entry = entries.erase(entry);
    }
}

// Capabilities `now` holds that `before` (the same bundle's earlier entry)
// did not, given to the result's records of those classes.
void carry_capabilities(const PluginCacheBundleEntry& before, const PluginCacheBundleEntry& now,
                        ScanWithCacheResult& result) {
    for (const PluginInfo& info : now.plugins) {
        const auto earlier = std::find_if(before.plugins.begin(), before.plugins.end(),
                                          [&](const PluginInfo& p) { return p.identifier == info.identifier; });
        // Skips classes the earlier entry did not have and those whose capabilities did not
        // change.
        if (earlier == before.plugins.end() || earlier->capabilities == info.capabilities) continue;
        // False also when the result's cache has no such class or already holds equal values; the
        // plugin list is then left alone.
        if (!result.cache_file.apply_probed_capabilities(info.identifier, info.capabilities)) continue;
        if (PluginInfo* listed = first_class(result.plugins, info.identifier)) listed->capabilities = info.capabilities;
    }
}

} // namespace

// Applies to the result what changed from base to current. An entry that differs shows up twice,
// as removed from base and as new in current, and the shared path tells an edit from a removal. If
// base holds A and B, and current holds an edited A and a new C, then A's capabilities are
// carried, C is added and B is dropped.
void carry_changes_since(const PluginCacheFile& base, const PluginCacheFile& current, ScanWithCacheResult& result) {
    if (base.entries == current.entries) return;
    std::vector<const PluginCacheBundleEntry*> removed;
    for (const auto& entry : base.entries) {
        if (!holds_equal(current.entries, entry)) removed.push_back(&entry);
    }
    const auto removed_of = [&](const std::string& path) -> const PluginCacheBundleEntry* {
        const auto found = std::find_if(removed.begin(), removed.end(), [&](auto* entry) { return entry->path == path; });
        return found == removed.end() ? nullptr : *found;
    };
    std::unordered_set<std::string> replaced;
    for (const auto& entry : current.entries) {
        if (holds_equal(base.entries, entry)) continue;
        // For an edited entry only capabilities are carried over; the result keeps its own time,
        // size and error.
        if (const PluginCacheBundleEntry* before = removed_of(entry.path)) {
            carry_capabilities(*before, entry, result);
            replaced.insert(entry.path);
            continue;
        }
        const auto& entries = result.cache_file.entries;
        // If the result already has an entry for a newly added path, that entry wins.
        const bool handled = std::any_of(entries.begin(), entries.end(), [&](auto& e) { return e.path == entry.path; });
        if (handled) continue;
        result.cache_file.entries.push_back(entry);
        if (!entry.error) append_plugins(result.plugins, entry.plugins);
    }
    // What is left was removed without a replacement, so it leaves the result too, even if the
    // scan has just listed it.
    for (const PluginCacheBundleEntry* entry : removed) {
        if (!replaced.contains(entry->path)) drop_entries_of(entry->path, result);
    }
}

} // namespace korvanel::plugin_catalog
