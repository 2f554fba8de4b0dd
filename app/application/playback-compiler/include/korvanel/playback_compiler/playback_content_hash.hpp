#pragma once
// Content hashes of what playback takes from a project, so that two documents
// can be told apart, or a compiled result found again, without walking them
// side by side: one hash per track (its playback signature: kind, id, the
// played content of its own clips, channel, output, mute, solo and plug-in
// slot ids) and one over every arrangement's automation, computed once when a
// project is received. 128 bits. Values hash as `==` compares them (zeros of
// either sign alike), and content holding a value that is not a number is
// never the same as anything, as such a value never equals itself. Pure
// functions on the calling thread; they never fail.

#include "korvanel/project/project.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::playback {

struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool comparable = true; // false: the content holds a value that is not a number

    // The same bits (two digests of one document compare equal); whether two
    // contents play alike is `same_content`.
    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

[[nodiscard]] inline bool same_content(const ContentHash& a, const ContentHash& b) noexcept {
    return a.comparable && b.comparable && a.low == b.low && a.high == b.high;
}

// Feeds values into a hash: every value with its kind's width, lists with
// their length, optionals with their presence, so that no two different
// sequences of values line up alike.
class ContentHasher {
public:
    void add(std::uint64_t word) noexcept;
    void add(double value) noexcept;
    void add(bool value) noexcept { add(std::uint64_t{value ? 1U : 0U}); }
    void add_text(std::string_view text) noexcept;
    void add_optional_text(const std::optional<std::string>& text) noexcept;
    void add(const ContentHash& hash) noexcept;
    [[nodiscard]] ContentHash finish() const noexcept;

private:
    std::uint64_t a_ = 0x243F6A8885A308D3ULL;
    std::uint64_t b_ = 0x13198A2E03707344ULL;
    std::uint64_t words_ = 0;
    bool comparable_ = true;
};

// The track's playback signature: for a MIDI track its id, clips, channel,
// output, mute and solo; for an instrument track its id, the ids of its MIDI
// processor, effect and instrument slots, clips, mute and solo; for an audio
// track its id and solo. A clip counts by where it lies, its notes' pitch,
// velocity, start and length (not their ids), its rendered notes and its
// controller lanes (whole); names, code and render records play no part.
[[nodiscard]] ContentHash track_playback_hash(const project::Track& track);

// Each arrangement's id and, per clip entry in order, its track id and its
// automation clips (whole).
[[nodiscard]] ContentHash arrangements_playback_hash(std::span<const project::Arrangement> arrangements);

// One automation clip, whole.
[[nodiscard]] ContentHash automation_clip_hash(const project::AutomationClip& clip);

// What the install compares of two documents beyond their few scalars.
struct ProjectPlaybackDigest {
    std::vector<ContentHash> tracks; // document order
    ContentHash arrangements;

    friend bool operator==(const ProjectPlaybackDigest&, const ProjectPlaybackDigest&) = default;
};

[[nodiscard]] ProjectPlaybackDigest playback_digest(const project::Project& project);

} // namespace korvanel::playback
