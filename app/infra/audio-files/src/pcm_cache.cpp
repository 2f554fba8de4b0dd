/*
 * Looks up decoded audio by a key built from a fresh stat, so a file whose size or time changed
 * misses and is decoded again, while its older entry stays until evicted. A miss registers a
 * future in `loading_`, decodes without the mutex, then swaps the registration for an entry and
 * answers the waiters. The `_locked` methods expect `mutex_` to be held; `load` must run without
 * it, because `report_if_short` takes it.
 */
#include "korvanel/audio_files/pcm_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/epoch_milliseconds.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "path_display.hpp"
#include "wav_declared_length.hpp"

namespace korvanel::audio_files {
namespace {

std::unexpected<AudioError> fail(std::string text) { return std::unexpected(AudioError::io_error(std::move(text))); }

// The extension in lower case when it is valid UTF-8; FFmpeg weighs it in its probe.
std::optional<std::string> extension_hint(const std::filesystem::path& path) {
    // "Take.WAV" gives "wav"; a name ending in a bare dot has the extension "." and gives no hint.
    // Only ASCII letters change, so multi-byte characters stay intact.
    std::string extension = path.extension().native();
    if (extension.size() <= 1 || !daw::core::is_valid_utf8(extension)) return std::nullopt;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

// Two floats a frame: 48000 frames count as 384000 bytes.
std::uint64_t sample_bytes(const CachedPcm& pcm) { return pcm.samples ? pcm.samples->size() * sizeof(float) : 0; }

void mix(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t PcmCacheKeyHash::operator()(const PcmCacheKey& key) const noexcept {
    // Equal paths hash equally even when spelled "a//b" and "a/b", which matches the
    // component-wise equality of the key.
    std::size_t seed = std::filesystem::hash_value(key.path);
    mix(seed, std::hash<std::uint64_t>{}(key.file_len));
    mix(seed, std::hash<std::uint64_t>{}(key.modified_ms));
    if (key.target) {
        mix(seed, std::hash<std::uint32_t>{}(key.target->sample_rate));
        mix(seed, key.target->high_quality ? 2 : 1);
    }
    return seed;
}

PcmCache::PcmCache(std::uint64_t max_bytes, PcmCodec codec) : max_bytes_(max_bytes), codec_(std::move(codec)) {}

PcmCache& PcmCache::process_wide() {
    // Never destroyed, so that no thread can use it after static destruction.
    static PcmCache* const cache = new PcmCache();
    return *cache;
}

std::expected<CachedPcm, AudioError> PcmCache::get_or_load(const std::filesystem::path& path,
                                                           std::optional<ResampleTarget> target) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail("stat " + display_path(path) + ": " + daw::core::system_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail("not a file: " + display_path(path));
    // The stat precedes the decode, so if the file is rewritten meanwhile, the entry carries the
    // older size and time and a later call with a new stat misses it.
    const PcmCacheKey key{path, static_cast<std::uint64_t>(info.st_size),
                          daw::core::epoch_milliseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), target};

    std::promise<LoadResult> promise;
    {
        std::unique_lock lock(mutex_);
        if (const auto hit = entries_.find(key); hit != entries_.end()) {
            hit->second.last_used = next_stamp_++;
            return hit->second.pcm;
        }
        if (const auto pending = loading_.find(key); pending != loading_.end()) {
            const std::shared_future<LoadResult> result = pending->second;
            // The loading thread needs the mutex to finish, so waiting with it held would
            // deadlock.
            lock.unlock();
            return result.get();
        }
        loading_.emplace(key, promise.get_future().share());
    }
    LoadResult result = load(key);
    {
        // Both changes happen under one lock, so a later caller finds either the pending load or
        // the entry and does not decode again. After a failure it finds neither and tries afresh.
        std::lock_guard lock(mutex_);
        loading_.erase(key);
        if (result) insert_locked(key, *result);
    }
    promise.set_value(result);
    return result;
}

PcmCache::LoadResult PcmCache::load(const PcmCacheKey& key) {
    try {
        auto decoded = codec_.decode(key.path, extension_hint(key.path));
        if (!decoded) return std::unexpected(decoded.error());
        std::vector<float> samples = std::move(decoded->samples);
        // Compared before any conversion, because the header counts frames at the file's own rate.
        report_if_short(key, samples.size() / 2, decoded->sample_rate);
        // A target equal to the file's rate skips the converter, yet its key still differs from
        // the one without a target, so the two are separate entries.
        if (key.target && key.target->sample_rate != decoded->sample_rate) {
            auto converted =
                codec_.resample(samples, decoded->sample_rate, key.target->sample_rate, key.target->high_quality);
            if (!converted) return std::unexpected(converted.error());
            samples = std::move(*converted); // the decoded rate's samples are released here
        }
        CachedPcm pcm;
        pcm.frames = samples.size() / 2;
        pcm.source_sample_rate = decoded->sample_rate;
        pcm.samples = std::make_shared<const std::vector<float>>(std::move(samples));
        return pcm;
    } catch (const std::bad_alloc&) {
        // Returned as a value so that `get_or_load` goes on to clear `loading_` and answer the
        // waiters.
        return fail("decode: out of memory");
    }
}

void PcmCache::report_if_short(const PcmCacheKey& key, std::uint64_t decoded_frames, std::uint32_t sample_rate) {
    const std::optional<std::uint64_t> declared = wav_declared_frames(key.path);
    if (!declared || decoded_frames >= *declared) return;
    PcmCacheKey file = key;
    // Without the target, loading one file at its own rate and again at 48000 gives one message,
    // not two.
    file.target.reset();
    {
        std::lock_guard lock(mutex_);
        if (!short_files_told_.insert(std::move(file)).second) return;
    }
    // Keeps the division defined for a rate of 0. At 44100, 44100 of 88200 frames prints "1.000 s
    // of 2.000 s".
    const double rate = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
    char seconds[96];
    std::snprintf(seconds, sizeof seconds, "%.3f s of %.3f s", static_cast<double>(decoded_frames) / rate,
                  static_cast<double>(*declared) / rate);
    daw::core::print_diagnostic("[audio-files] " + display_path(key.path) + " is cut short: it holds " +
                                std::to_string(decoded_frames) + " of the " + std::to_string(*declared) +
                                " frames its header declares (" + seconds + "); playing what it holds\n");
}

void PcmCache::insert_locked(const PcmCacheKey& key, const CachedPcm& pcm) {
    // Removing the old entry first keeps its bytes from being counted twice.
    if (const auto existing = entries_.find(key); existing != entries_.end()) remove_locked(existing);
    entries_.insert_or_assign(key, Entry{pcm, next_stamp_++});
    total_bytes_ += sample_bytes(pcm);
    // With a budget of 100, storing 50 beside an older 60 makes 110, so the 60 goes. A lone entry
    // of 150 stays. The new entry has the highest stamp, so the minimum search picks another while
    // one remains.
    while (total_bytes_ > max_bytes_ && entries_.size() > 1) {
        remove_locked(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        }));
    }
}

void PcmCache::remove_locked(std::unordered_map<PcmCacheKey, Entry, PcmCacheKeyHash>::iterator entry) {
    // The bytes must be read before the erase invalidates the iterator; the minimum keeps the
    // unsigned total from wrapping. Callers that still hold the samples keep them alive, so the
    // total covers only what the cache itself holds.
    total_bytes_ -= std::min(total_bytes_, sample_bytes(entry->second.pcm));
    entries_.erase(entry);
}

std::size_t PcmCache::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t PcmCache::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_bytes_;
}

// Leaves `last_used` alone, so asking does not change the eviction order.
bool PcmCache::contains(const PcmCacheKey& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
}

} // namespace korvanel::audio_files
