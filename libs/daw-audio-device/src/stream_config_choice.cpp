/*
 * Picks the sample rate, channel count and buffer size for opening a stream from the ranges a
 * device reports, and packs results into the structs callers receive. Both choosers first split
 * the ranges by whether they hold the requested rate, then select by channels: output takes the
 * smallest sufficient count, input the largest. If no range holds the rate, the same selection
 * runs over the full set and the chosen range's top rate is used. Fallbacks and the final choice
 * are collected as text, which print_diagnostics writes to stderr.
 */
#include "daw/audio_device/stream_config_choice.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace daw::audio_device {

namespace {

using audio_api::AudioError;

// Both ends are inclusive, so a range of 48000 to 48000 holds exactly 48000.
bool holds_rate(const SupportedConfigRange& range, std::uint32_t rate) {
    return range.min_sample_rate <= rate && rate <= range.max_sample_rate;
}

// The range with the most channels; the last one on a tie.
const SupportedConfigRange* most_channels(std::span<const SupportedConfigRange* const> ranges) {
    // Stays null for an empty input; the choosers rule that out by refusing an empty range list
    // first.
    const SupportedConfigRange* best = nullptr;
    for (const SupportedConfigRange* r : ranges) {
        if (best == nullptr || r->channels >= best->channels) best = r;
    }
    return best;
}

// The range with the fewest channels that still reaches `wanted` (the first on
// a tie), else the one with the most channels.
const SupportedConfigRange* fewest_reaching(std::span<const SupportedConfigRange* const> ranges, std::uint16_t wanted) {
    const SupportedConfigRange* best = nullptr;
    for (const SupportedConfigRange* r : ranges) {
        // The strict comparison keeps the first range on a tie. With ranges of 2 and 8 channels,
        // wanting 1 gives 2, wanting 6 gives 8, and wanting 10 reaches neither and falls back to
        // 8.
        if (r->channels >= wanted && (best == nullptr || r->channels < best->channels)) best = r;
    }
    return best != nullptr ? best : most_channels(ranges);
}

// Holds pointers into the caller's span, so it must not outlive the ranges it was built from. The
// device's order is kept in both lists, which the tie rules depend on.
struct RangeSplit {
    std::vector<const SupportedConfigRange*> holding_rate;
    std::vector<const SupportedConfigRange*> all;
};

RangeSplit split_by_rate(std::span<const SupportedConfigRange> ranges, std::uint32_t rate) {
    RangeSplit split;
    for (const SupportedConfigRange& r : ranges) {
        split.all.push_back(&r);
        if (holds_rate(r, rate)) split.holding_rate.push_back(&r);
    }
    return split;
}

bool buffer_in_range(const SupportedConfigRange& range, std::uint32_t frames) {
    // A range that reports no buffer limits counts as not accepting the size, so the stream then
    // uses the device default.
    return range.buffer_frames && range.buffer_frames->min <= frames && frames <= range.buffer_frames->max;
}

std::string buffer_text(const std::optional<std::uint32_t>& fixed) {
    return fixed ? "Fixed(" + std::to_string(*fixed) + ")" : std::string("Default");
}

std::string num(std::uint32_t value) { return std::to_string(value); }

} // namespace

std::expected<StreamConfigChoice, AudioError> choose_output_stream_config(std::span<const SupportedConfigRange> f32_ranges,
                                                                          const DeviceConfig& requested,
                                                                          std::string_view backend_name) {
    if (f32_ranges.empty()) return std::unexpected(AudioError::unsupported_config("device exposes no f32 output config"));
    // Zero requested channels are treated as one, so the search still looks for the smallest
    // usable count.
    const std::uint16_t wanted = std::max<std::uint16_t>(requested.channels, 1);
    const RangeSplit split = split_by_rate(f32_ranges, requested.sample_rate);

    StreamConfigChoice choice;
    const SupportedConfigRange* chosen = nullptr;
    if (!split.holding_rate.empty()) {
        chosen = fewest_reaching(split.holding_rate, wanted);
        choice.sample_rate = requested.sample_rate;
    } else {
        chosen = fewest_reaching(split.all, wanted);
        // The top rate is used whichever side the request missed on: with a range of 44100 to
        // 48000, requests for 96000 and for 22050 both give 48000.
        choice.sample_rate = chosen->max_sample_rate;
        choice.diagnostics.push_back("[audio] requested SR " + num(requested.sample_rate) +
                                     " unsupported; falling back to " + num(choice.sample_rate) + " Hz\n");
    }
    // The range's own count is taken, not the requested one, so a mono request on a stereo-only
    // device opens 2 channels and the caller must read the result.
    choice.channels = chosen->channels;
    if (buffer_in_range(*chosen, requested.buffer_frames)) {
        // Three outcomes: a size within limits is fixed, one outside them leaves the default and
        // adds a message, and a range without limits leaves the default with no separate message.
        // For limits 64 to 1024, 512 is fixed and 2048 is not.
        choice.fixed_buffer_frames = requested.buffer_frames;
    } else if (chosen->buffer_frames) {
        choice.diagnostics.push_back("[audio] requested buffer " + num(requested.buffer_frames) + " out of range [" +
                                     num(chosen->buffer_frames->min) + ", " + num(chosen->buffer_frames->max) +
                                     "]; using Default\n");
    }
    choice.diagnostics.push_back("[audio] " + std::string(backend_name) + " stream config: sr=" + num(choice.sample_rate) +
                                 ", ch=" + num(choice.channels) + ", buffer=" + buffer_text(choice.fixed_buffer_frames) +
                                 " (requested sr=" + num(requested.sample_rate) +
                                 ", buf_frames=" + num(requested.buffer_frames) + ")\n");
    return choice;
}

std::expected<StreamConfigChoice, AudioError> choose_input_stream_config(std::span<const SupportedConfigRange> f32_ranges,
                                                                         const DeviceConfig& requested,
                                                                         std::string_view backend_name,
                                                                         std::string_view device_name) {
    if (f32_ranges.empty()) return std::unexpected(AudioError::unsupported_config("input device exposes no f32 config"));
    const RangeSplit split = split_by_rate(f32_ranges, requested.sample_rate);

    StreamConfigChoice choice;
    const SupportedConfigRange* chosen = nullptr;
    if (!split.holding_rate.empty()) {
        // requested.channels plays no part for input: the widest range wins, so a mono request on
        // a device with 2 and 4 channel ranges gets 4.
        chosen = most_channels(split.holding_rate);
        choice.sample_rate = requested.sample_rate;
    } else {
        chosen = most_channels(split.all);
        choice.sample_rate = chosen->max_sample_rate;
        choice.diagnostics.push_back("[audio] requested input SR " + num(requested.sample_rate) +
                                     " unsupported; falling back to " + num(choice.sample_rate) + " Hz @ " +
                                     num(chosen->channels) + " ch (resampler will bridge)\n");
    }
    choice.channels = chosen->channels;
    // An unaccepted size gets no message of its own here; it shows as Default in the summary line
    // that follows.
    if (buffer_in_range(*chosen, requested.buffer_frames)) choice.fixed_buffer_frames = requested.buffer_frames;
    choice.diagnostics.push_back("[audio] " + std::string(backend_name) + " input stream config: device=\"" +
                                 std::string(device_name) + "\" sr=" + num(choice.sample_rate) +
                                 " ch=" + num(choice.channels) + " buffer=" + buffer_text(choice.fixed_buffer_frames) +
                                 " (requested sr=" + num(requested.sample_rate) +
                                 ", buf_frames=" + num(requested.buffer_frames) + ")\n");
    return choice;
}

void print_diagnostics(const StreamConfigChoice& choice) {
    // Each message already ends in a newline, so fputs, which adds none, keeps one message per
    // line.
    for (const std::string& line : choice.diagnostics) std::fputs(line.c_str(), stderr);
}

OpenedStream opened_stream(AudioDeviceId device, std::unique_ptr<StreamHandle> stream, const StreamConfigChoice& choice) {
    OpenedStream opened;
    opened.device_id = std::move(device);
    // The frame count comes from the stream itself, since the choice may hold no fixed size. It
    // has to be read before the pointer is moved below.
    opened.config = {choice.sample_rate, stream->buffer_frames(), choice.channels};
    opened.stream = std::move(stream);
    return opened;
}

OpenedInputStream opened_input_stream(AudioDeviceId device, std::unique_ptr<StreamHandle> stream,
                                      const StreamConfigChoice& choice) {
    OpenedInputStream opened;
    opened.device_id = std::move(device);
    opened.sample_rate = choice.sample_rate;
    opened.buffer_frames = stream->buffer_frames();
    opened.channels = choice.channels;
    opened.stream = std::move(stream);
    return opened;
}

AudioDeviceInfo describe_listed_device(AudioDeviceDirection direction, std::string name, std::uint16_t default_channels,
                                       std::span<const SupportedConfigRange> f32_ranges, bool is_default) {
    AudioDeviceInfo info;
    // The id is derived from the name, so it must be made before the name is moved into the
    // result.
    info.id = make_device_id(direction, name);
    info.name = std::move(name);
    info.default_channels = default_channels;
    info.max_channels = default_channels;
    // Starts from the default count, so the maximum is not below it even with no ranges: a default
    // of 2 with ranges of 1 and 6 gives 6, and with an empty list 2.
    for (const SupportedConfigRange& r : f32_ranges) info.max_channels = std::max(info.max_channels, r.channels);
    info.direction = direction;
    info.is_default = is_default;
    return info;
}

} // namespace daw::audio_device
