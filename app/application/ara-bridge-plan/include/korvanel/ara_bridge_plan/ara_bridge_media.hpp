#pragma once
// The audio file an ARA binding's clip refers to: "ara-bridge/{binding}.wav"
// in the project's "audio" folder, one second of stereo float silence, written
// when missing or different and reused when identical. `prepare_ara_bridge_media`
// checks the binding id (1 to 128 ASCII letters, digits, "-" or "_", and not a
// reserved device name in any letter case, so projects stay portable) and the
// sample rate (8000 to 384000 Hz, 48000 when none is given), then has the
// file system layer write the file, and describes the file as the project
// refers to it; the command "ara_prepare_bridge_media" answers with it, or
// rejects with the error as {"code", "message"}. The calling command's thread;
// no state.

#include "korvanel/project/audio_file_ref.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::ara_bridge_plan {

namespace json = daw::core::json;

inline constexpr std::size_t kMaxAraBridgeBindingIdBytes = 128;
inline constexpr std::uint32_t kMinAraBridgeSampleRate = 8'000;
inline constexpr std::uint32_t kMaxAraBridgeSampleRate = 384'000;
inline constexpr std::uint32_t kDefaultAraBridgeSampleRate = 48'000;

struct PreparedAraBridgeMedia {
    std::string absolute_path{}; // lossy UTF-8
    project::AudioFileRef audio_file{};
    std::uint32_t sample_rate = 0;
    std::uint16_t channel_count = 2;
    std::uint64_t frame_count = 0; // one second
    bool reused = false;           // an identical file was in place; nothing was written

    bool operator==(const PreparedAraBridgeMedia&) const = default;
};

// {"absolutePath", "audioFile", "sampleRate", "channelCount", "frameCount", "reused"}.
void write_json(json::JsonWriter& writer, const PreparedAraBridgeMedia& media);

enum class PrepareAraBridgeMediaErrorKind : std::uint8_t {
    InvalidProjectPath = 0,
    InvalidBindingId = 1,
    InvalidSampleRate = 2,
    Filesystem = 3,
};

// The wire codes ("invalidProjectPath", ...).
constexpr std::array<std::string_view, 4> json_enum_names(json::Tag<PrepareAraBridgeMediaErrorKind>) {
    return {"invalidProjectPath", "invalidBindingId", "invalidSampleRate", "filesystem"};
}

struct PrepareAraBridgeMediaError {
    std::string message{};
    PrepareAraBridgeMediaErrorKind kind = PrepareAraBridgeMediaErrorKind::Filesystem;

    bool operator==(const PrepareAraBridgeMediaError&) const = default;
};

// The rejection of "ara_prepare_bridge_media": {"code", "message"}.
void write_json(json::JsonWriter& writer, const PrepareAraBridgeMediaError& error);

[[nodiscard]] std::expected<PreparedAraBridgeMedia, PrepareAraBridgeMediaError> prepare_ara_bridge_media(
    std::string_view project_path, std::string_view binding_id, std::optional<std::uint32_t> sample_rate);

} // namespace korvanel::ara_bridge_plan
