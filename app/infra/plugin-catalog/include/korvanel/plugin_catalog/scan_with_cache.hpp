#pragma once
// Turns the scan folders into the list of available plug-in classes and a new
// plug-in cache without loading any bundle into this process: an unchanged
// bundle is described by its cache entry, any other one is probed in a child
// (`scan_bundle_isolated`, bracketed by the pedal). Bundles the user skips,
// bundles left in the pedal by a probe that never ended, and bundles without
// a signature become failed items; no failure of one bundle stops the scan,
// only the cancel flag does, read before every bundle and by the probe. A
// cancelled scan keeps the previous entries of the bundles it did not reach.
// Runs on the calling thread (the scan thread) for as long as the probes take.

#include "korvanel/plugin_catalog/dead_mans_pedal.hpp"
#include "korvanel/plugin_catalog/plugin_cache_file.hpp"
#include "korvanel/plugin_catalog/probe_process.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_catalog {

inline constexpr std::string_view kSkippedByUser = "skipped by user";
inline constexpr std::string_view kAutoSkipped =
    "previous scan did not finish for this plug-in (auto-skipped; use Retry)";
inline constexpr std::string_view kMetadataUnavailable = "metadata unavailable";

struct ScanProgress {
    std::string current_path; // "" in the closing call
    std::uint32_t completed = 0;
    std::uint32_t total = 0;

    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

struct ScanFailedItem {
    std::filesystem::path path;
    std::string reason;

    friend bool operator==(const ScanFailedItem&, const ScanFailedItem&) = default;
};

struct ScanWithCacheResult {
    std::vector<daw::plugin_api::PluginInfo> plugins; // the new available list, in bundle order
    PluginCacheFile cache_file;
    std::vector<ScanFailedItem> failed_items; // in bundle order
    bool cancelled = false;
};

struct ScanOptions {
    std::function<void(const ScanProgress&)> on_progress; // on the calling thread
    const std::atomic<bool>* cancel = nullptr;             // only read
    // Set when the cancel is the application stopping: the bundle whose probe
    // it cut stays named in the pedal, as after a crash. Only read.
    const std::atomic<bool>* stopping = nullptr;
    bool rescan_all = false;
    // Bundle path texts, compared byte for byte with the paths found.
    std::vector<std::string> skip_paths;
    std::vector<std::string> force_rescan_paths;
    std::optional<DeadMansPedal> pedal;
    ProbeSettings probe;
};

[[nodiscard]] ScanWithCacheResult scan_with_cache(const std::vector<std::filesystem::path>& scan_dirs,
                                                  const PluginCacheFile& previous, const ScanOptions& options);

// One probe of one bundle without cache, pedal or cancel flag (bounded by the
// probe deadline); a failure is the I/O error carrying its display text.
[[nodiscard]] std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::audio_api::AudioError> scan_single_bundle(
    const std::filesystem::path& bundle_path, const ProbeSettings& probe = {});

// Folds into a scan's result what other writers changed in the cache file
// after the scan loaded it as `base` (`current` is the file now): entries
// they removed leave the result, entries they added join it unless the scan
// handled that bundle itself, and capabilities written back to a bundle the
// scan kept are kept; the available list follows.
void carry_changes_since(const PluginCacheFile& base, const PluginCacheFile& current, ScanWithCacheResult& result);

} // namespace korvanel::plugin_catalog
