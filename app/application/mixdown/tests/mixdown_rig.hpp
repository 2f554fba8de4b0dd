/*
 * Carries a render test from its input to its result. A test writes clip files, wraps them in
 * clips and tracks added to `empty_project`, runs the project through `Render::into`, and reads
 * the WAV back as a `RenderedFile` to compare samples by frame number. `Render` always passes
 * `kRate`, so a position in beats times `kFramesPerBeat` is a frame in a render that starts at
 * beat 0. Plug-ins are looked up while the render runs, so a fake host needs its paths registered
 * beforehand, and slots must use those same paths.
 */
#pragma once
// Test support for the offline render: a plug-in host over fake plug-ins
// named by bundle path, projects assembled from a few helpers, clip files
// written through libsndfile, rendered files read back, and a clock the test
// moves by hand.

#include "korvanel/mixdown/mixdown_render.hpp"
#include "korvanel/mixdown/render_clock.hpp"

#include "korvanel/project/project.hpp"

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvanel::mixdown::testing {

namespace fs = std::filesystem;
using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInstance;
using daw::plugin_api::testing::FakePlugin;

// At 120 bpm a beat lasts half a second, which is 24,000 frames at this rate. `kFramesPerBeat` is
// written out rather than derived, so the two have to change together.
inline constexpr std::uint32_t kRate = 48'000;
// At the 120 bpm of every test project.
inline constexpr std::uint64_t kFramesPerBeat = 24'000;

// Instances by bundle path; any other path is not found.
class FakePluginHost final : public daw::plugin_api::PluginHost {
public:
    using Factory = std::function<std::unique_ptr<PluginInstance>()>;

    // Adding a path again replaces its factory.
    void add(const std::string& path, Factory factory) { factories_[path] = std::move(factory); }
    // A plug-in that multiplies its input by `factor`, with `latency` samples reported.
    void add_gain(const std::string& path, float factor, std::uint32_t latency = 0) {
        // The factory runs later, at each instantiation, so it captures its values by copy;
        // `add_gain`'s arguments are gone by then.
        add(path, [factor, latency] {
            return FakePlugin::make({.name = "Gain", .latency_samples = latency, .process = FakePlugin::gain(factor)});
        });
    }

    // Instantiating `path` fails with `error`.
    void add_failure(const std::string& path, PluginError error) { failures_[path] = std::move(error); }

    std::expected<std::vector<daw::plugin_api::PluginInfo>, PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override {
        // A scan finds nothing: the fakes can be reached only by asking for their exact path.
        return std::vector<daw::plugin_api::PluginInfo>{};
    }
    std::expected<std::unique_ptr<PluginInstance>, PluginError> instantiate(const PluginIdentifier& id) override {
        // Failures are looked up first, so a path registered with both a factory and a failure
        // fails. The entry stays in the map, so every later attempt fails the same way.
        if (const auto failed = failures_.find(id.path); failed != failures_.end()) {
            return std::unexpected(failed->second);
        }
        const auto found = factories_.find(id.path);
        if (found == factories_.end()) return std::unexpected(PluginError{PluginErrorKind::NotFound, "no bundle at " + id.path});
        // Calling the factory per request lets two slots with the same path each own their
        // instance.
        return found->second();
    }

private:
    std::map<std::string, Factory> factories_;
    std::map<std::string, PluginError> failures_;
};

inline project::TrackPlugin plugin_slot(const std::string& id, const std::string& path, bool bypassed = false) {
    project::TrackPlugin slot;
    slot.id = id;
    // The fake host matches on the path alone, so the class id can be the same for every slot.
    slot.identifier = PluginIdentifier::vst3(path, "FAKE");
    slot.bypassed = bypassed;
    return slot;
}

// 120 bpm, 4/4, the master bus and an empty active arrangement.
inline project::Project empty_project() {
    project::Project p;
    p.model.bpm = 120.0F;
    // This id has to match `active_arrangement_id` below. Tests that add automation reach this
    // arrangement as `arrangements[0]`.
    p.model.arrangements.push_back({.id = "arr", .name = "Main"});
    p.model.active_arrangement_id = "arr";
    return p;
}

inline project::AudioClip audio_clip(const std::string& id, double start_beat, double length_beats,
                                     const fs::path& file) {
    project::AudioClip clip;
    clip.id = id;
    clip.start_beat = start_beat;
    clip.length_beats = length_beats;
    // The path is stored as text and marked absolute, so pass a full path, not one relative to the
    // working directory.
    clip.audio_file = {"absolute", file.string(), std::nullopt};
    return clip;
}

inline project::AudioTrack audio_track(const std::string& id, std::vector<project::AudioClip> clips) {
    project::AudioTrack track;
    track.id = id;
    // Stem files take the track's name: with id `dry`, the first track's stem is `01 dry.wav`.
    track.name = id;
    track.clips = std::move(clips);
    return track;
}

inline project::BusTrack return_bus(const std::string& id, std::uint8_t index) {
    project::BusTrack bus;
    bus.id = id;
    bus.name = id;
    bus.role = project::ReturnRole{index};
    return bus;
}

inline project::FolderBusTrack folder_bus(const std::string& id) {
    project::FolderBusTrack folder;
    folder.id = id;
    folder.name = id;
    return folder;
}

// Writes a two-channel float WAV whose frame i holds `frame(i)`.
inline fs::path write_clip(const fs::path& path, std::uint64_t frames,
                           const std::function<std::pair<float, float>(std::uint64_t)>& frame,
                           std::uint32_t rate = kRate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    // Float samples are stored without rounding, so a test can compare rendered values for exact
    // equality; an integer format would quantise them.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) ADD_FAILURE() << "sf_open: " << sf_strerror(nullptr);
    std::vector<float> samples(2 * frames);
    // Frame i fills samples 2i and 2i + 1, left then right: frame 3 goes to samples 6 and 7.
    for (std::uint64_t i = 0; i < frames; ++i) std::tie(samples[2 * i], samples[2 * i + 1]) = frame(i);
    // The count is in frames, not samples, so it is half the size of `samples`.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    // Closing completes the file before a render opens it.
    sf_close(file);
    return path;
}

inline fs::path constant_clip(const fs::path& path, std::uint64_t frames, float value) {
    return write_clip(path, frames, [value](std::uint64_t) { return std::pair{value, value}; });
}

// The accessors step two samples per frame and do no bounds checks, so they need a stereo file and
// a frame below `frames`. Check `channels` and `frames` first.
struct RenderedFile {
    std::vector<float> samples; // interleaved stereo
    std::uint64_t frames = 0;
    int channels = 0;
    int rate = 0;
    int subformat = 0;

    [[nodiscard]] float left(std::uint64_t frame) const { return samples[2 * frame]; }
    [[nodiscard]] float right(std::uint64_t frame) const { return samples[2 * frame + 1]; }
    [[nodiscard]] float peak(int channel) const {
        float peak = 0.0f;
        for (std::uint64_t f = 0; f < frames; ++f) peak = std::max(peak, std::abs(samples[2 * f + channel]));
        return peak;
    }
    // The first frame whose left or right sample is not 0, or `frames`.
    [[nodiscard]] std::uint64_t first_sound() const {
        // The comparison is exact: even a tiny non-zero sample counts as sound. A result equal to
        // `frames` means silence.
        for (std::uint64_t f = 0; f < frames; ++f) {
            if (samples[2 * f] != 0.0f || samples[2 * f + 1] != 0.0f) return f;
        }
        return frames;
    }
};

inline RenderedFile read_rendered(const fs::path& path) {
    RenderedFile out;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        // The failure recorded above does not stop the test. The caller gets zero frames and no
        // samples, so assert on `frames` before indexing.
        return out;
    }
    out.frames = static_cast<std::uint64_t>(info.frames);
    out.channels = info.channels;
    out.rate = info.samplerate;
    // The mask drops the container bits, leaving a value to compare with constants such as
    // `SF_FORMAT_FLOAT`.
    out.subformat = info.format & SF_FORMAT_SUBMASK;
    out.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(file, out.samples.data(), info.frames);
    sf_close(file);
    return out;
}

inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets a test compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Time moves only when the render sleeps, and by `step` at every reading.
class ManualRenderClock final : public RenderClock {
public:
    // With the default step of zero, readings leave the time unchanged and only sleeps advance it.
    explicit ManualRenderClock(std::chrono::nanoseconds step = {}) : step_(step) {}
    TimePoint now() override {
        // A reading returns the time before its own step: with a 5 ms step, the first two readings
        // give 0 and 5 ms. `peek` reads without stepping.
        const TimePoint at = now_;
        now_ += step_;
        return at;
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        now_ += duration;
        ++sleeps;
    }
    [[nodiscard]] TimePoint peek() const { return now_; }

    int sleeps = 0;

private:
    std::chrono::nanoseconds step_;
    TimePoint now_{};
};

// A render into `folder/name` with the options given and no progress.
struct Render {
    // Both references are borrowed, so the project and the host must outlive the `Render`.
    const project::Project& project;
    daw::plugin_api::PluginHost& host;
    OfflineRenderOptions options{};
    bool raw = false;

    std::expected<MixdownOutcome, std::string> into(const fs::path& path, RenderClock& clock = RenderClock::steady(),
                                                    const MixdownProgress& progress = {}) const {
        // Nothing sets this flag, so a render started here is never cancelled; a test of
        // cancelling has to call the render function with its own flag.
        std::atomic<bool> cancel{false};
        return render_project_to_wav(project, host, {}, kRate, options, path, cancel, progress, raw, clock);
    }
};

} // namespace korvanel::mixdown::testing
