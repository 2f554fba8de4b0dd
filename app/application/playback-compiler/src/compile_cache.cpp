/*
 * Keeps compiled track parts and clip values from one compile to the next, so that unchanged
 * content can be reused. A compile calls begin first, which empties both tables if the tempo map
 * or sample rate has changed, then finds or stores entries, and calls end last. Every entry
 * carries the number of the compile that last used it, and end drops the entries with an older
 * number.
 */
#include "korvanel/playback_compiler/compile_cache.hpp"

#include <algorithm>
#include <bit>

namespace korvanel::playback {

namespace {

// Bit for bit, so that no two maps that could place an event differently pass as one.
bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

template <typename Table>
void drop_unused(Table& table, std::uint64_t compile) {
    std::erase_if(table, [compile](const auto& entry) { return entry.second.used != compile; });
}

} // namespace

void CompileCache::begin(const daw::transport::TempoMap& tempo_map, std::uint32_t sample_rate) {
    // From here on, kept entries count as unused until a find or store stamps them with the new
    // number.
    ++compile_;
    const auto points = tempo_map.points();
    const auto seconds = tempo_map.point_seconds();
    const bool same_time =
        sample_rate == sample_rate_ &&
        std::ranges::equal(points, tempo_points_,
                           [](const daw::transport::TempoPoint& a, const daw::transport::TempoPoint& b) {
                               return same_bits(a.beat, b.beat) && same_bits(a.bpm, b.bpm) && a.curve == b.curve;
                           }) &&
        std::ranges::equal(seconds, tempo_seconds_, same_bits);
    if (same_time) return;
    // Track keys hold neither tempo nor rate, so parts compiled under the old ones would be found
    // again if they stayed.
    tracks_.clear();
    clips_.clear();
    tempo_points_.assign(points.begin(), points.end());
    tempo_seconds_.assign(seconds.begin(), seconds.end());
    sample_rate_ = sample_rate;
}

void CompileCache::end() {
    drop_unused(tracks_, compile_);
    drop_unused(clips_, compile_);
}

// The pointer leads into the table, so it must not be used once begin or end has erased the entry.
const CompiledTrackPart* CompileCache::find_track(const CompileKey& key) {
    const auto found = tracks_.find(key);
    if (found == tracks_.end()) return nullptr;
    // Without this stamp, end would drop an entry that this compile relied on.
    found->second.used = compile_;
    return &found->second.value;
}

const CompiledTrackPart& CompileCache::store_track(const CompileKey& key, CompiledTrackPart part) {
    Entry<CompiledTrackPart>& entry = tracks_[key];
    entry = {std::move(part), compile_};
    return entry.value;
}

const std::vector<CompiledClipValue>* CompileCache::find_clip(const CompileKey& key) {
    const auto found = clips_.find(key);
    if (found == clips_.end()) return nullptr;
    found->second.used = compile_;
    return &found->second.value;
}

const std::vector<CompiledClipValue>& CompileCache::store_clip(const CompileKey& key,
                                                               std::vector<CompiledClipValue> values) {
    Entry<std::vector<CompiledClipValue>>& entry = clips_[key];
    entry = {std::move(values), compile_};
    return entry.value;
}

} // namespace korvanel::playback
