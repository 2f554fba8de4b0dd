#pragma once
// Test support: a capture runtime writing into a temporary audio folder, a
// stop seam that records what it was asked, a reader of the written WAV files
// and the time-coded ramp the tests capture. One test thread.

#include "korvanel/audio_recording/audio_capture_runtime.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace korvanel::audio_recording::testing {

// Exactly representable, different on every frame of a 65536-frame period
// and on each channel.
inline float ramp_sample(std::uint64_t frame, std::uint32_t channel) {
    const float value = static_cast<float>(frame % 65536) / 65536.0F;
    return channel == 0 ? value : -value - static_cast<float>(channel) / 65536.0F;
}

inline std::vector<float> ramp(std::uint64_t first_frame, std::uint64_t frames, std::uint32_t channels) {
    std::vector<float> out;
    out.reserve(frames * channels);
    for (std::uint64_t f = first_frame; f < first_frame + frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) out.push_back(ramp_sample(f, c));
    }
    return out;
}

struct WavContent {
    std::int64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
    int format = 0;
    std::vector<float> samples;
};

inline WavContent read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    WavContent content{info.frames, info.channels, info.samplerate, info.format, {}};
    content.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, content.samples.data(), info.frames);
    sf_close(file);
    return content;
}

struct RecordingSeam final : CaptureStopSeam {
    void remove_capture_taps(std::span<const daw::core::AudioSourceId> taps) override {
        removed.assign(taps.begin(), taps.end());
    }
    void release_capture_keys() override { ++releases; }
    std::vector<daw::core::AudioSourceId> removed;
    int releases = 0;
};

inline CaptureStart capture_start(std::string track, CaptureLayout layout, double beats = 0.0) {
    return CaptureStart{std::move(track), layout, 0, beats};
}

// Waits for the writers of every stopped recording and takes their files.
inline std::vector<RecordedTakeFile> finish_writing(AudioCaptureRuntime& runtime) {
    runtime.join_all_writers();
    runtime.collect_written_files();
    return runtime.take_written_files();
}

struct CaptureRig {
    daw::testing::TemporaryFolder folder{"korvanel-capture"};
    std::uint64_t clock_ms = 1'700'000'000'000;
    CaptureOptions options() {
        CaptureOptions options;
        options.wall_clock_ms = [this] { return clock_ms; };
        return options;
    }
    std::filesystem::path recordings() const { return folder.path() / "recordings"; }
};

} // namespace korvanel::audio_recording::testing
