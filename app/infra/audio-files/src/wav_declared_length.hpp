#pragma once
// The number of frames a PCM WAV file's header says its data chunk holds,
// read from the file's first bytes, so that a decoded file can be told apart
// from one cut short. Any thread but the audio thread; reads the file. None
// for a file that is no RIFF/RIFX WAVE of integer or float PCM, whose data
// chunk does not begin in its first 64 KiB, or whose data size is 0 or
// unknown (0xFFFFFFFF, as streaming writers leave it).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvanel::audio_files {

[[nodiscard]] std::optional<std::uint64_t> wav_declared_frames(const std::filesystem::path& path);

} // namespace korvanel::audio_files
