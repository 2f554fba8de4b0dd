/*
 * Captures one track on its own thread and returns the account of the take. run_capture polls the
 * feed, and TakeCapture picks the take's channels out of the input frames, measures peaks for the
 * progress queue and passes the frames to the writer through the TakeStream ring. Gaps and dropped
 * samples become silence, so that later audio keeps its place in time. CaptureWorker owns the
 * thread: request_stop only raises a flag, while finish also joins and hands out the result, so it
 * may run once per worker.
 */
#include "korvanel/audio_recording/capture_worker.hpp"
#include "daw/core/diagnostic_line.hpp"

#include "daw/core/thread_name.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace korvanel::audio_recording {

namespace {

// Largest read from the feed in one go, and also the size of the silence block.
constexpr std::size_t kPopSamples = 4096;
constexpr std::chrono::milliseconds kPollPeriod{4};
// A WAV file's sizes are 32-bit; this leaves room for every header chunk.
constexpr std::uint64_t kMaxDataBytes = 0xFFFF'FFFFULL - 0x1'0000ULL;

// The state of one capture thread: the frame being assembled, the frames not
// yet handed to the writer and the bucket being measured.
class TakeCapture {
public:
    // Zero input or take channels count as one, which keeps the divisions by them valid. With 2
    // input channels, first channel 1 and 2 take channels, copied_ is 1 and the second take
    // channel stays silent; a first channel past the input gives 0 and a wholly silent take. The
    // start is kept by reference and must outlive this object.
    TakeCapture(const CaptureStart& start, std::uint64_t capacity, TakeStream& stream, ProgressQueue& progress)
        : start_(start),
          native_(std::max<std::uint32_t>(start.layout.native_channels, 1)),
          first_(start.layout.first_channel),
          channels_(std::max<std::uint16_t>(start.layout.channel_count, 1)),
          copied_(first_ < native_ ? std::min<std::uint32_t>(channels_, native_ - first_) : 0),
          capacity_(capacity),
          bucket_frames_(capture_bucket_frames(start.layout.sample_rate)),
          stream_(stream),
          progress_(progress),
          frame_(native_) {}

    // Input may break off inside a frame. With 2 input channels, 5 samples give two frames and
    // leave one sample in frame_; the first sample of the next call completes it. That leftover
    // has to go first, or the channels would swap places from there on.
    void feed(std::span<const float> samples) {
        while (frame_fill_ != 0 && !samples.empty()) {
            frame_[frame_fill_++] = samples.front();
            samples = samples.subspan(1);
            if (frame_fill_ == native_) {
                take_frames(frame_.data(), 1);
                frame_fill_ = 0;
            }
        }
        const std::size_t whole = samples.size() / native_;
        take_frames(samples.data(), whole);
        for (const float sample : samples.subspan(whole * native_)) frame_[frame_fill_++] = sample;
    }

    // Counts input samples, not frames, and goes through feed so that a half-filled frame is
    // completed in order. 10000 samples pass as 4096, 4096 and 1808.
    void feed_silence(std::uint64_t samples) {
        static constexpr std::array<float, kPopSamples> kSilence{};
        while (samples > 0) {
            const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(samples, kSilence.size()));
            feed(std::span(kSilence).first(part));
            samples -= part;
        }
    }

    void send_progress() {
        if (peaks_.empty()) return;
        // Each bucket is a minimum and a maximum, so 6 values are 3 buckets. Only full buckets get
        // into peaks_; one still filling when the take ends is not sent.
        const std::size_t buckets = peaks_.size() / 2;
        progress_.push(engine_event::CaptureProgressChunk{start_.track_id, start_.start_beats,
                                                          start_.layout.sample_rate, bucket_frames_,
                                                          first_bucket_, peaks_, take_samples_ / channels_});
        peaks_.clear(); // keeps its capacity: the chunk took an exact copy
        first_bucket_ += buckets;
    }

    // Whole frames only, as many as the ring has room for; the rest waits.
    void hand_off() {
        const std::span<const float> waiting = std::span(outgoing_).subspan(outgoing_head_);
        // Rounded down to whole frames: 10 samples waiting, room for 7 and 2 channels send 6. When
        // the writer falls behind, the rest stays in outgoing_, which grows instead of losing
        // audio.
        const std::size_t room = std::min(waiting.size(), stream_.blocks().writable()) / channels_ * channels_;
        outgoing_head_ += stream_.blocks().write(waiting.first(room));
        if (outgoing_head_ == outgoing_.size()) {
            outgoing_.clear();
            outgoing_head_ = 0;
        } else if (outgoing_head_ > outgoing_.size() / 2) {
            // The sent front is cut off only once it exceeds half the buffer, so the samples moved
            // are fewer than those already sent and a long backlog is not shifted at every poll.
            outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoing_head_));
            outgoing_head_ = 0;
        }
    }

    // The part already in the ring is dropped first, otherwise the writer would get those frames
    // twice, once from the ring and once from the tail. No hand_off may follow.
    CapturedTake finish() {
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoing_head_));
        stream_.set_tail(std::move(outgoing_));
        return CapturedTake{start_.track_id,          start_.start_beats, start_.start_sample,
                            start_.layout.sample_rate, channels_,          take_samples_ / channels_,
                            truncated_};
    }

private:
    // Appends the take's channels of `count` input frames, as far as the
    // capacity allows, and measures their peaks.
    void take_frames(const float* frames, std::size_t count) {
        // With a capacity of 10 samples, 6 taken and 2 channels, 4 are left, which is room for 2
        // frames; of 5 arriving frames 2 are kept and the take is marked truncated. Filling the
        // capacity exactly does not mark it, only a further frame does.
        const std::uint64_t left = take_samples_ < capacity_ ? capacity_ - take_samples_ : 0;
        const std::uint64_t room = (left + channels_ - 1) / channels_;
        if (count > room) {
            truncated_ = true;
            count = static_cast<std::size_t>(room);
        }
        if (count == 0) return;
        const std::size_t base = outgoing_.size();
        outgoing_.resize(base + count * channels_); // keeps its capacity between hand-offs
        float* out = outgoing_.data() + base;
        for (std::size_t f = 0; f < count; ++f, frames += native_, out += channels_) {
            float peak = 0.0F;
            for (std::uint32_t c = 0; c < copied_; ++c) {
                const float sample = frames[first_ + c];
                out[c] = sample;
                // Keeps the sign of the loudest channel: 0.3 and -0.5 give -0.5, which lowers the
                // bucket's minimum. As both bounds start at 0, the minimum is never above 0 and
                // the maximum never below it.
                if (std::fabs(sample) > std::fabs(peak)) peak = sample;
            }
            std::fill(out + copied_, out + channels_, 0.0F);
            bucket_min_ = std::min(bucket_min_, peak);
            bucket_max_ = std::max(bucket_max_, peak);
            if (++bucket_fill_ == bucket_frames_) {
                peaks_.push_back(bucket_min_);
                peaks_.push_back(bucket_max_);
                bucket_min_ = 0.0F;
                bucket_max_ = 0.0F;
                bucket_fill_ = 0;
            }
        }
        take_samples_ += count * channels_;
    }

    const CaptureStart& start_;
    // Members are initialized in the order declared here: copied_ is computed from the three
    // before it, and frame_ is sized by native_.
    const std::uint32_t native_;
    const std::uint32_t first_;
    const std::uint16_t channels_;
    // Input channels O .. O + copied_ - 1 exist; the take's others are silent.
    const std::uint32_t copied_;
    // In samples of the take's channels, like take_samples_, not of the input.
    const std::uint64_t capacity_;
    const std::uint32_t bucket_frames_;
    TakeStream& stream_;
    ProgressQueue& progress_;
    std::vector<float> frame_;
    // Samples of an incomplete input frame held in frame_; below native_ between calls.
    std::uint32_t frame_fill_ = 0;
    std::vector<float> outgoing_;
    // Samples at the front of outgoing_ that the ring has already accepted.
    std::size_t outgoing_head_ = 0;
    std::vector<float> peaks_;
    float bucket_min_ = 0.0F;
    float bucket_max_ = 0.0F;
    std::uint32_t bucket_fill_ = 0;
    std::uint64_t first_bucket_ = 0;
    std::uint64_t take_samples_ = 0;
    bool truncated_ = false;
};

CapturedTake run_capture(const CaptureStart& start, std::uint64_t capacity, CaptureFeed& feed, TakeStream& stream,
                         ProgressQueue& progress, const std::atomic<bool>& stop) {
    daw::core::set_current_thread_role("audio-capture-" + start.track_id);
    TakeCapture capture(start, capacity, stream, progress);
    std::array<float, kPopSamples> scratch{};
    std::uint64_t dropped_seen = 0;
    std::uint64_t read_samples = 0;
    // A gap taken from the feed is kept here, across polls if needed, until reading reaches its
    // position.
    std::optional<FeedGap> gap;
    std::uint64_t gaps = 0;
    std::uint64_t gap_samples = 0;
    for (;;) {
        // Read before draining: everything that reached the feed before the
        // stop request is in the take.
        const bool stopping = stop.load(std::memory_order_acquire);
        for (;;) {
            // Counted before the gaps are asked for: every sample counted was
            // written before any gap the feed does not tell yet, so no read
            // runs past a gap that belongs before it.
            std::size_t wanted = std::min(feed.readable(), kPopSamples);
            if (!gap) gap = feed.next_gap();
            // Positions count samples read from the feed, so inserted silence does not advance
            // read_samples. Several gaps at one position are filled one after another.
            if (gap && gap->at <= read_samples) {
                capture.feed_silence(gap->samples);
                ++gaps;
                gap_samples += gap->samples;
                gap.reset();
                continue;
            }
            // Stops the read right at the gap: with 1000 samples read, a gap at 1500 and 4096
            // readable, 500 are read, then the silence goes in, then the rest.
            if (gap) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, gap->at - read_samples));
            const std::size_t popped = wanted == 0 ? 0 : feed.read(std::span(scratch).first(wanted));
            if (popped == 0) break;
            read_samples += popped;
            capture.feed(std::span(scratch).first(popped));
        }
        // The feed's count is a running total, so only its growth since the last poll is filled
        // in. The silence lands after the samples just drained.
        if (const std::uint64_t dropped = feed.dropped_samples(); dropped > dropped_seen) {
            daw::core::print_diagnostic("[audio-capture] capture overrun: track=" + start.track_id +
                       " dropped=" + std::to_string(dropped - dropped_seen) + "\n");
            capture.feed_silence(dropped - dropped_seen);
            dropped_seen = dropped;
        }
        capture.send_progress();
        capture.hand_off();
        // Tested after the drain and hand-off, so the pass that sees the stop still delivers what
        // it read.
        if (stopping) break;
        std::this_thread::sleep_for(kPollPeriod);
    }
    if (gaps > 0) {
        // Gap lengths are input samples: 960 of them on a 2-channel input are reported as 480
        // frames.
        const std::uint64_t native = std::max<std::uint32_t>(start.layout.native_channels, 1);
        daw::core::print_diagnostic("[audio-capture] input gaps filled with silence: track=" + start.track_id +
                                    " gaps=" + std::to_string(gaps) + " frames=" + std::to_string(gap_samples / native) +
                                    "\n");
    }
    return capture.finish();
}

} // namespace

// A fiftieth of a second: 960 frames at 48000 Hz. The floor of 64 also keeps the length above 0
// for very low or zero rates.
std::uint32_t capture_bucket_frames(std::uint32_t sample_rate) noexcept { return std::max(sample_rate / 50, 64U); }

// The smaller of the requested time and what a WAV file can hold, always whole frames. 48000 Hz, 2
// channels and 10 seconds give 960000 samples; the file limit for 2 channels is 536862719 frames,
// a little over three hours at that rate.
std::uint64_t take_capacity_samples(std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t seconds) noexcept {
    const std::uint64_t per_frame = std::max<std::uint16_t>(channels, 1);
    const std::uint64_t wav_frames = kMaxDataBytes / sizeof(float) / per_frame;
    return std::min<std::uint64_t>(std::uint64_t{sample_rate} * seconds, wav_frames) * per_frame;
}

std::expected<CaptureWorker, std::string> CaptureWorker::spawn(CaptureStart start, std::uint64_t capacity_samples,
                                                               std::unique_ptr<CaptureFeed> feed,
                                                               std::shared_ptr<TakeStream> stream,
                                                               std::shared_ptr<ProgressQueue> progress) {
    // The flag and the outcome are shared with the thread, so the CaptureWorker can be moved while
    // it runs.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<Outcome>();
    std::string track_id = start.track_id;
    try {
        std::thread thread([start = std::move(start), capacity_samples, feed = std::move(feed),
                            stream = std::move(stream), progress = std::move(progress), stop,
                            outcome]() mutable {
            try {
                outcome->take = run_capture(start, capacity_samples, *feed, *stream, *progress, *stop);
            } catch (...) {
                outcome->take.reset();
            }
        });
        return CaptureWorker(std::move(track_id), std::move(stop), std::move(outcome), std::move(thread));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

CaptureWorker::CaptureWorker(std::string track_id, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<Outcome> outcome, std::thread thread)
    : track_id_(std::move(track_id)), stop_(std::move(stop)), outcome_(std::move(outcome)), thread_(std::move(thread)) {}

CaptureWorker::~CaptureWorker() {
    // A moved-from or already finished worker has no thread to join. Otherwise the thread is ended
    // here and its take dropped, because destroying a joinable std::thread terminates the program.
    if (thread_.joinable()) (void)finish();
}

void CaptureWorker::request_stop() noexcept { stop_->store(true, std::memory_order_release); }

std::optional<CapturedTake> CaptureWorker::finish() {
    request_stop();
    // The join makes the thread's write to the outcome visible, so it is read only afterwards.
    thread_.join();
    if (!outcome_->take) daw::core::print_diagnostic("[audio-capture] capture worker panicked for track=" + track_id_ + "\n");
    return std::move(outcome_->take);
}

} // namespace korvanel::audio_recording
