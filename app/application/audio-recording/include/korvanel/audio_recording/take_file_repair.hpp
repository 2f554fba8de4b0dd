#pragma once
// The repair of take files a crash cut: a take is written on and checkpointed
// every second, so after a crash its samples run past the sizes its header
// gives and every reader stops at the last checkpoint. Only the sizes such a
// take leaves (the data size of a checkpoint, 0 or unknown, with a RIFF size
// that claims nothing past it) are changed, and only when samples, not another
// chunk, follow that data: the file gets a header for every whole frame
// present, in place and crash-safe (the data and fact sizes are made durable
// before the RIFF size, so a repair cut short already reads whole), and a
// partial last frame is dropped. Files a running writer holds (its lock),
// links, other files and finished files are left byte for byte as they are.
// Control thread, at start-up; reads and writes files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::audio_recording {

struct RepairedTake {
    std::filesystem::path path;
    std::uint64_t frames_before = 0; // as the header gave them
    std::uint64_t frames = 0;        // every whole frame in the file
    friend bool operator==(const RepairedTake&, const RepairedTake&) = default;
};

// None when the file needs no repair or is no take to repair; the system's
// error text when reading or writing it failed.
[[nodiscard]] std::expected<std::optional<RepairedTake>, std::string> repair_cut_take(
    const std::filesystem::path& file);

// A take this system was writing when a write failed (a full disk): its
// header made to give every whole frame the file holds, a partial last frame
// dropped. Answers the frames; the system's error text otherwise.
[[nodiscard]] std::expected<std::uint64_t, std::string> fit_take_header(const std::filesystem::path& file);

// Every ".wav" file (in any case) of `audio_folder`/recordings, each repaired
// take told in one line "[audio-capture] repaired take cut by a crash: {path}
// frames={} (header had {})" and each failure in one line "[audio-capture]
// take repair failed: {path}: {text}" on standard error. A missing folder has
// nothing to repair.
std::vector<RepairedTake> repair_cut_takes(const std::filesystem::path& audio_folder);

} // namespace korvanel::audio_recording
