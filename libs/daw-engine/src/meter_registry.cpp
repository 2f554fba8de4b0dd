/*
 * Hands out one shared level meter per key and turns the readings into decibel values for the
 * wire. Code that feeds a meter gets its cell from `get_or_create`, and `snapshot_all` later takes
 * the values from the same cells. The mutex guards the map and not a cell's contents, so a holder
 * uses its meter without this lock, and a cell dropped from the map lives on while someone still
 * holds it.
 */
#include "daw/engine/meter_registry.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace daw::engine {

namespace {
constexpr float kMeterFloorDb = -120.0f;
} // namespace

std::string MeterKey::to_wire_key() const {
    switch (kind) {
    case Kind::Master: return "master";
    case Kind::Return: return "return:" + std::to_string(index);
    case Kind::Folder: return "folder:" + std::to_string(index);
    case Kind::Track: return track_id;
    }
    return "master";
}

std::size_t MeterKeyHash::operator()(const MeterKey& key) const noexcept {
    // The kind sits above the low eight bits, so an index below 256 never overlaps it: return 3
    // and folder 3 get different tags.
    const std::size_t tag = (static_cast<std::size_t>(key.kind) << 8) | key.index;
    return std::hash<std::string>{}(key.track_id) ^ (tag * 0x9E3779B97F4A7C15ULL);
}

void write_json(core::json::JsonWriter& writer, const TrackMeterValue& value) {
    writer.begin_object();
    writer.field("key", value.key);
    writer.field("peakLDb", value.peak_l_db);
    writer.field("peakRDb", value.peak_r_db);
    writer.field("rmsLDb", value.rms_l_db);
    writer.field("rmsRDb", value.rms_r_db);
    writer.end_object();
}

float meter_level_db(float linear) noexcept {
    // NaN, infinities, zero and negative levels read as the floor. 0.5 gives about -6 dB, while
    // 1e-7 would be -140 dB and is raised to -120.
    if (!std::isfinite(linear) || !(linear > 0.0f)) return kMeterFloorDb;
    return std::max(kMeterFloorDb, 20.0f * std::log10(linear));
}

std::shared_ptr<mixer::Meter> MeterRegistry::get_or_create(const MeterKey& key) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<mixer::Meter>& cell = cells_[key];
    if (!cell) cell = std::make_shared<mixer::Meter>();
    return cell;
}

void MeterRegistry::unregister(const MeterKey& key) {
    std::lock_guard lock(mutex_);
    cells_.erase(key);
}

void MeterRegistry::retain_track_ids(std::span<const std::string> track_ids) {
    // Views into the caller's strings suffice, because the set lives no longer than this call.
    const std::unordered_set<std::string_view> kept(track_ids.begin(), track_ids.end());
    std::lock_guard lock(mutex_);
    std::erase_if(cells_, [&](const auto& entry) {
        return entry.first.kind == MeterKey::Kind::Track && !kept.contains(entry.first.track_id);
    });
}

std::vector<TrackMeterValue> MeterRegistry::snapshot_all() {
    std::lock_guard lock(mutex_);
    std::vector<TrackMeterValue> values;
    values.reserve(cells_.size());
    for (const auto& [key, cell] : cells_) {
        const mixer::Meter::Values taken = cell->take();
        values.push_back({key.to_wire_key(), meter_level_db(taken.peak_left), meter_level_db(taken.peak_right),
                          meter_level_db(taken.rms_left), meter_level_db(taken.rms_right)});
    }
    return values;
}

} // namespace daw::engine
