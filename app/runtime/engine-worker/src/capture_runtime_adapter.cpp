/*
 * Binds the engine worker's capture port to the audio recording runtime, and works out at which
 * timeline sample a device input's first frame was captured. A spawned input ring waits in
 * `unplaced_` until its first frame time can be matched with a playing block; the result goes to
 * `captured_at_` and is handed out with the track's finished take. Both maps are keyed by track
 * id. Capture taps enter neither, so their takes carry no such sample.
 */
#include "korvanel/engine_worker/capture_runtime_adapter.hpp"

#include "daw/engine/audio_engine.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvanel::engine_worker {

namespace {

// A device input ring; the ring is kept so its producer stays registered.
class InputRingCaptureFeed final : public audio_recording::CaptureFeed {
public:
    // `ring` must not be null: drops and gaps are read from it without a check, while the samples
    // come through the consumer.
    explicit InputRingCaptureFeed(InputRingFeed feed) : feed_(std::move(feed)) {}
    std::size_t read(std::span<float> out) noexcept override { return feed_.consumer.read(out); }
    [[nodiscard]] std::size_t readable() const noexcept override { return feed_.consumer.readable(); }
    [[nodiscard]] std::uint64_t dropped_samples() const noexcept override { return feed_.ring->dropped_samples(); }
    [[nodiscard]] std::optional<audio_recording::FeedGap> next_gap() noexcept override {
        const auto gap = feed_.ring->take_gap();
        if (!gap) return std::nullopt;
        return audio_recording::FeedGap{gap->at, gap->samples};
    }

private:
    InputRingFeed feed_;
};

std::unique_ptr<audio_recording::CaptureFeed> capture_feed(CaptureFeedSource source) {
    if (auto* input = std::get_if<InputRingFeed>(&source)) {
        return std::make_unique<InputRingCaptureFeed>(std::move(*input));
    }
    auto& tap = std::get<CaptureTapFeed>(source);
    return std::make_unique<audio_recording::FloatRingFeed>(std::move(tap.ring), std::move(tap.dropped));
}

// Clamps to the largest value of `T` instead of wrapping: 70000 becomes 65535 as `uint16_t`, where
// a plain cast would give 4464.
template <typename T>
T narrowed(std::uint64_t value) {
    return static_cast<T>(std::min<std::uint64_t>(value, std::numeric_limits<T>::max()));
}

// The runtime's way back into the engine and the input factory while it stops. It owns neither, so
// it lives only for the `stop` call that builds it on the stack.
class EngineStopSeam final : public audio_recording::CaptureStopSeam {
public:
    EngineStopSeam(MixerInputFactoryPort* factory, audio_engine::AudioEngineState& engine)
        : factory_(factory), engine_(engine) {}
    void remove_capture_taps(std::span<const daw::core::AudioSourceId> taps) override {
        engine_.with_engine([&](daw::engine::AudioEngine* engine) {
            if (engine == nullptr) return;
            for (const daw::core::AudioSourceId tap : taps) {
                (void)engine->send(daw::engine::MasterCommand::RemoveCaptureTap{tap});
            }
        });
    }
    void release_capture_keys() override {
        if (factory_ != nullptr) factory_->release_capture_keys();
    }

private:
    MixerInputFactoryPort* factory_;
    audio_engine::AudioEngineState& engine_;
};

} // namespace

CaptureRuntimeAdapter::CaptureRuntimeAdapter(std::optional<std::filesystem::path> audio_folder,
                                             audio_recording::CaptureOptions options)
    : runtime_(std::move(audio_folder), std::move(options)) {}

// Counts back from a block whose frame time and timeline position are both known. With the block
// at frame time 1000 and position 48000, a frame at 520 is 480 frames earlier and gives 47520; at
// position 100 it would give -380, hence the signed result.
std::optional<std::int64_t> timeline_sample_at(std::uint64_t frame_time,
                                               const daw::engine::LastCallbackTiming::PlayingBlock& block) {
    // Taken modulo 2^32, so a 32-bit frame counter that wrapped between the frame and the block
    // still works: block 100 minus frame 4294967200 is 196.
    const auto ahead = static_cast<std::uint32_t>(block.frame_time - frame_time);
    // A difference in the upper half means the frame is later than the block (1480 against 1000
    // gives 2^32 - 480), so this block cannot place it.
    if (ahead >= (std::uint32_t{1} << 31)) return std::nullopt;
    return static_cast<std::int64_t>(block.position) - static_cast<std::int64_t>(ahead);
}

void CaptureRuntimeAdapter::place_capture_starts(audio_engine::AudioEngineState& engine) {
    if (unplaced_.empty()) return;
    struct EngineClock {
        std::optional<daw::engine::LastCallbackTiming::PlayingBlock> block;
        std::uint32_t rate = 0;
    };
    // Block and rate are read in one `with_engine` call, so they belong to the same engine.
    // Without an engine `block` stays empty and the rings keep waiting.
    const EngineClock clock = engine.with_engine([](daw::engine::AudioEngine* running) {
        return running == nullptr ? EngineClock{}
                                  : EngineClock{running->last_playing_block(), running->engine_sample_rate()};
    });
    if (!clock.block) return;
    const auto& block = clock.block;
    for (auto it = unplaced_.begin(); it != unplaced_.end();) {
        // Device frames count as timeline samples only at the engine's own rate.
        if (it->second->device_sample_rate() != clock.rate) {
            // Dropped with no entry in `captured_at_`, so the take falls back to its start beat.
            it = unplaced_.erase(it);
            continue;
        }
        const std::optional<std::uint64_t> first = it->second->first_frame_time();
        const std::optional<std::int64_t> at = first ? timeline_sample_at(*first, *block) : std::nullopt;
        // Either no frame has arrived or the first one is later than this block; the ring stays
        // for a later cycle, when a newer block may cover it.
        if (!at) {
            ++it;
            continue;
        }
        captured_at_.insert_or_assign(it->first, *at);
        it = unplaced_.erase(it);
    }
}

std::expected<void, std::string> CaptureRuntimeAdapter::spawn_worker(CaptureWorkerSpawn spawn) {
    // Entries left by an earlier recording on this track go first, so that the new take cannot
    // inherit an old sample.
    captured_at_.erase(spawn.track_id);
    unplaced_.erase(spawn.track_id);
    std::shared_ptr<daw::audio_graph::InputRing> input_ring;
    // The ring and the id are copied here because `spawn.feed` and `spawn.track_id` are moved from
    // before `unplaced_` needs them.
    if (const auto* input = std::get_if<InputRingFeed>(&spawn.feed)) input_ring = input->ring;
    const std::string track_id = spawn.track_id;
    const CaptureFormat& format = spawn.format;
    audio_recording::CaptureStart start{
        std::move(spawn.track_id),
        {narrowed<std::uint32_t>(format.native_channels), narrowed<std::uint32_t>(format.first_channel),
         narrowed<std::uint16_t>(format.channel_count), format.sample_rate},
        spawn.start_sample,
        spawn.start_beat};
    auto spawned = runtime_.spawn_worker(std::move(start), capture_feed(std::move(spawn.feed)));
    if (spawned && input_ring) unplaced_.emplace(track_id, std::move(input_ring));
    return spawned;
}

void CaptureRuntimeAdapter::stop(MixerInputFactoryPort* factory, audio_engine::AudioEngineState& engine) {
    // Last attempt at placing, since the waiting rings are forgotten next.
    place_capture_starts(engine);
    unplaced_.clear(); // a capture that got no frame, or no playing block, keeps its start beat
    EngineStopSeam seam(factory, engine);
    (void)runtime_.stop(seam);
}

void CaptureRuntimeAdapter::set_punch(PunchRange punch) { runtime_.set_punch({punch.punch_in, punch.punch_out}); }

PunchRange CaptureRuntimeAdapter::punch() const {
    const audio_recording::PunchRange& punch = runtime_.punch();
    return {punch.punch_in, punch.punch_out};
}

std::vector<RecordedTakeFile> CaptureRuntimeAdapter::take_finished_takes() {
    std::vector<RecordedTakeFile> takes;
    for (audio_recording::RecordedTakeFile& file : runtime_.take_written_files()) {
        std::optional<std::int64_t> captured_at;
        // The first file of a track uses up its position. The lookup has to come before `track_id`
        // is moved into the result.
        if (const auto placed = captured_at_.find(file.track_id); placed != captured_at_.end()) {
            captured_at = placed->second;
            captured_at_.erase(placed);
        }
        takes.push_back(RecordedTakeFile{std::move(file.track_id),
                                         file.relative_path,
                                         file.start_beats,
                                         file.start_sample,
                                         {file.sample_rate, file.channel_count, file.frames, file.truncated},
                                         captured_at});
    }
    return takes;
}

CaptureRuntimeFactory make_capture_runtime_factory(std::optional<std::filesystem::path> audio_folder,
                                                   audio_recording::CaptureOptions options) {
    // Folder and options are copied on each call, not moved, so the factory can be called
    // repeatedly.
    return [audio_folder = std::move(audio_folder), options = std::move(options)] {
        return std::make_unique<CaptureRuntimeAdapter>(audio_folder, options);
    };
}

} // namespace korvanel::engine_worker
