/*
 * Turns a project path, a binding id and an optional sample rate into a silent WAV on disk and a
 * description of it. The id is checked first, then the rate, and the file system layer is called
 * only when both pass, so a refused argument leaves the disk untouched. A refusal by the writer
 * keeps its text, while its kind is folded into the command's own error kinds. The two field
 * tables decide how the answer and the error look as JSON.
 */
#include "korvanel/ara_bridge_plan/ara_bridge_media.hpp"

#include "korvanel/filesystem/ara_bridge_media.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/core/utf8_text.hpp"

#include <algorithm>
#include <cctype>

namespace korvanel::ara_bridge_plan {
namespace {

using Kind = PrepareAraBridgeMediaErrorKind;
using WriterKind = filesystem::PrepareSilentWavError::Kind;

// The strings are the keys the caller reads, written in this order, so renaming or moving one
// changes the command's answer.
constexpr auto media_fields = json::fields<PreparedAraBridgeMedia>(
    "struct PreparedAraBridgeMedia", json::required("absolutePath", &PreparedAraBridgeMedia::absolute_path),
    json::required("audioFile", &PreparedAraBridgeMedia::audio_file),
    json::required("sampleRate", &PreparedAraBridgeMedia::sample_rate),
    json::required("channelCount", &PreparedAraBridgeMedia::channel_count),
    json::required("frameCount", &PreparedAraBridgeMedia::frame_count),
    json::required("reused", &PreparedAraBridgeMedia::reused));

// The member `kind` goes out under the key "code" and ahead of the message, although the struct
// declares the message first.
constexpr auto error_fields = json::fields<PrepareAraBridgeMediaError>(
    "struct AraBridgeMediaCommandError", json::required("code", &PrepareAraBridgeMediaError::kind),
    json::required("message", &PrepareAraBridgeMediaError::message));

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    // Sequences of different length compare unequal, so "console" does not match "con".
    return std::ranges::equal(a, b, [](char x, char y) {
        // The casts are needed because std::tolower is undefined for negative values, which a
        // plain char can hold.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// "aux", "con", "nul", "prn", and "com" or "lpt" with one digit 1 to 9.
bool is_reserved_device_name(std::string_view id) noexcept {
    for (std::string_view name : {"aux", "con", "nul", "prn"}) {
        if (equals_ignoring_case(id, name)) return true;
    }
    // "lpt9" passes this line and is compared below; "com0" drops out on its digit and "lpt10" on
    // its length.
    if (id.size() != 4 || id[3] < '1' || id[3] > '9') return false;
    return equals_ignoring_case(id.substr(0, 3), "com") || equals_ignoring_case(id.substr(0, 3), "lpt");
}

bool valid_binding_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > kMaxAraBridgeBindingIdBytes) return false;
    // Dots, slashes and spaces fail here, which keeps the id a single path component when ".wav"
    // is appended to it.
    const bool allowed = std::ranges::all_of(id, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
    return allowed && !is_reserved_device_name(id);
}

// An unsafe relative path is blamed on the binding id because the id is the only part of that path
// that varies.
Kind kind_of(WriterKind kind) noexcept {
    switch (kind) {
    case WriterKind::InvalidProjectPath:
    case WriterKind::UnsafeDestination: return Kind::InvalidProjectPath;
    case WriterKind::UnsafeRelativePath: return Kind::InvalidBindingId;
    case WriterKind::InvalidSampleRate: return Kind::InvalidSampleRate;
    case WriterKind::Io: return Kind::Filesystem;
    }
    return Kind::Filesystem;
}

} // namespace

DAW_JSON_WRITER(PreparedAraBridgeMedia, media_fields)
DAW_JSON_WRITER(PrepareAraBridgeMediaError, error_fields)

std::expected<PreparedAraBridgeMedia, PrepareAraBridgeMediaError> prepare_ara_bridge_media(
    std::string_view project_path, std::string_view binding_id, std::optional<std::uint32_t> sample_rate) {
    if (!valid_binding_id(binding_id)) {
        return std::unexpected(PrepareAraBridgeMediaError{
            "ARA binding ID must be 1..=" + std::to_string(kMaxAraBridgeBindingIdBytes) +
                " ASCII letters, digits, '-' or '_', and not a reserved device name",
            Kind::InvalidBindingId});
    }
    // Only an absent rate becomes the default; an explicit 0 stays 0 and is refused by the range
    // check.
    const std::uint32_t rate = sample_rate.value_or(kDefaultAraBridgeSampleRate);
    if (rate < kMinAraBridgeSampleRate || rate > kMaxAraBridgeSampleRate) {
        return std::unexpected(PrepareAraBridgeMediaError{"ARA bridge sample rate must be between " +
                                                              std::to_string(kMinAraBridgeSampleRate) + " and " +
                                                              std::to_string(kMaxAraBridgeSampleRate) + " Hz",
                                                          Kind::InvalidSampleRate});
    }
    const std::filesystem::path relative = std::filesystem::path("ara-bridge") / (std::string(binding_id) + ".wav");
    auto written = filesystem::prepare_silent_bridge_wav(std::filesystem::path(project_path), relative, rate);
    if (!written) {
        return std::unexpected(PrepareAraBridgeMediaError{written.error().display(), kind_of(written.error().kind)});
    }
    // The rate doubles as the frame count because the file lasts one second: 48000 Hz gives 48000
    // frames.
    return PreparedAraBridgeMedia{
        .absolute_path = daw::core::lossy_utf8(written->path.string()),
        .audio_file = {"project", "ara-bridge/" + std::string(binding_id) + ".wav", std::nullopt},
        .sample_rate = rate,
        .channel_count = 2,
        .frame_count = rate,
        .reused = written->reused,
    };
}

} // namespace korvanel::ara_bridge_plan
