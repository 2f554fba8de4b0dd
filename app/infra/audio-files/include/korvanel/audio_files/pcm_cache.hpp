#pragma once
// The decoded-audio cache: whole files decoded into shared, immutable
// interleaved stereo floats, at the file's own rate or converted to a target
// rate, kept by path, size, modification time and target and evicted least
// recently used once their sample bytes pass the budget (the entry just stored
// is never evicted by its own insertion). Any thread except the audio thread:
// a miss reads and decodes the file. One mutex guards the entries and is never
// held during file work; concurrent misses of one key decode once and share the
// result, and a failure reaches every waiter and caches nothing. Failures are
// AudioError::io_error: "stat {}: {}", "not a file: {}", "read {}: {}",
// "decode: {}", "resample: {}". A WAV file cut short plays what it holds and
// is named once on standard error.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_graph/shared_pcm.hpp"
#include "korvanel/audio_files/pcm_codec.hpp"

namespace korvanel::audio_files {

using daw::audio_graph::SharedPcm;

struct ResampleTarget {
    std::uint32_t sample_rate = 0;
    bool high_quality = false; // windowed sinc when set, polynomial otherwise

    bool operator==(const ResampleTarget&) const = default;
};

struct PcmCacheKey {
    std::filesystem::path path; // as the caller gave it; compared component by component
    std::uint64_t file_len = 0;
    std::uint64_t modified_ms = 0; // 0 when unknown or before the epoch
    std::optional<ResampleTarget> target; // none: the file's own rate

    bool operator==(const PcmCacheKey&) const = default;
};

struct PcmCacheKeyHash {
    [[nodiscard]] std::size_t operator()(const PcmCacheKey& key) const noexcept;
};

struct CachedPcm {
    SharedPcm samples; // interleaved stereo, at the target rate when there is one
    std::uint64_t frames = 0;
    std::uint32_t source_sample_rate = 0; // the file's own rate
    std::uint16_t channels = 2;
};

class PcmCache {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 536870912; // 512 MiB of samples

    explicit PcmCache(std::uint64_t max_bytes = kDefaultMaxBytes, PcmCodec codec = audio_graph_codec());

    // The one cache of the process, created on first use and never cleared.
    [[nodiscard]] static PcmCache& process_wide();

    [[nodiscard]] std::expected<CachedPcm, AudioError> get_or_load(const std::filesystem::path& path,
                                                                   std::optional<ResampleTarget> target);

    [[nodiscard]] std::size_t entry_count() const;
    [[nodiscard]] std::uint64_t total_bytes() const;
    [[nodiscard]] bool contains(const PcmCacheKey& key) const;

private:
    using LoadResult = std::expected<CachedPcm, AudioError>;
    struct Entry {
        CachedPcm pcm;
        std::uint64_t last_used = 0;
    };

    [[nodiscard]] LoadResult load(const PcmCacheKey& key);
    // A WAV file that decodes to fewer frames than its header declares is
    // told once on standard error for each file (path, size and time).
    void report_if_short(const PcmCacheKey& key, std::uint64_t decoded_frames, std::uint32_t sample_rate);
    void insert_locked(const PcmCacheKey& key, const CachedPcm& pcm);
    void remove_locked(std::unordered_map<PcmCacheKey, Entry, PcmCacheKeyHash>::iterator entry);

    const std::uint64_t max_bytes_;
    const PcmCodec codec_;
    mutable std::mutex mutex_;
    std::unordered_map<PcmCacheKey, Entry, PcmCacheKeyHash> entries_;
    // The misses being loaded now; later callers of the same key wait on them.
    std::unordered_map<PcmCacheKey, std::shared_future<LoadResult>, PcmCacheKeyHash> loading_;
    std::unordered_set<PcmCacheKey, PcmCacheKeyHash> short_files_told_; // keys without a target
    std::uint64_t total_bytes_ = 0;
    std::uint64_t next_stamp_ = 0;
};

} // namespace korvanel::audio_files
