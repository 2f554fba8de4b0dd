#pragma once
// The application-wide table of meter cells, keyed by what they meter (the
// master, a return or folder bus, a track), so command handlers hand the same
// cell to the mixer and the meter emitter reads it. The audio thread only
// raises the cells it was given; `snapshot_all` takes every cell's levels
// (zeroing it) and reports them in dB with a -120 dB floor. One mutex guards
// the table; any control thread; the audio thread never takes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "daw/core/json_write.hpp"
#include "daw/mixer/meter.hpp"

namespace daw::engine {

struct MeterKey {
    enum class Kind : std::uint8_t { Master = 0, Return = 1, Folder = 2, Track = 3 };
    Kind kind = Kind::Master;
    std::uint8_t index = 0; // Return and Folder
    std::string track_id{}; // Track

    [[nodiscard]] static MeterKey master() { return {}; }
    [[nodiscard]] static MeterKey return_bus(std::uint8_t index) { return {Kind::Return, index, {}}; }
    [[nodiscard]] static MeterKey folder(std::uint8_t index) { return {Kind::Folder, index, {}}; }
    [[nodiscard]] static MeterKey track(std::string id) { return {Kind::Track, 0, std::move(id)}; }

    // "master", "return:{}", "folder:{}" with the index, or the track id itself.
    [[nodiscard]] std::string to_wire_key() const;

    friend bool operator==(const MeterKey&, const MeterKey&) = default;
};

struct MeterKeyHash {
    std::size_t operator()(const MeterKey& key) const noexcept;
};

// One reading of the "audio:meter-update" array.
struct TrackMeterValue {
    std::string key;
    float peak_l_db = 0.0f;
    float peak_r_db = 0.0f;
    float rms_l_db = 0.0f;
    float rms_r_db = 0.0f;
    friend bool operator==(const TrackMeterValue&, const TrackMeterValue&) = default;
};

// {"key", "peakLDb", "peakRDb", "rmsLDb", "rmsRDb"}
void write_json(core::json::JsonWriter& writer, const TrackMeterValue& value);

// 20 log10 of a finite positive level, not below -120; anything else is -120.
[[nodiscard]] float meter_level_db(float linear) noexcept;

class MeterRegistry {
public:
    // The key's cell, created with four zeros on first use.
    [[nodiscard]] std::shared_ptr<mixer::Meter> get_or_create(const MeterKey& key);
    // Forgets the key's cell (the mixer may still hold it until it is detached).
    void unregister(const MeterKey& key);
    // Forgets every track cell whose track is not listed; bus cells stay.
    void retain_track_ids(std::span<const std::string> track_ids);
    // Every cell's levels since the last snapshot, taken and zeroed, in no
    // particular order.
    [[nodiscard]] std::vector<TrackMeterValue> snapshot_all();

private:
    std::mutex mutex_;
    std::unordered_map<MeterKey, std::shared_ptr<mixer::Meter>, MeterKeyHash> cells_;
};

} // namespace daw::engine
