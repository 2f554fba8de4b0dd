#pragma once
// The folder bus parents the running engine was sent, as the control side
// knows them, so that a parent that would close a loop is refused with a text
// instead of reaching the mixer, which drops it without a word. Kept per
// engine epoch: an engine started anew has no parents, as its mixer has none.
// Any command thread; `set` holds its mutex across the check and the send, so
// two calls never both pass the check.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace korvanel::audio_engine {

inline constexpr std::uint8_t kFolderBusTreeSize = 16;

class FolderParentTree {
public:
    using Send = std::function<std::expected<void, std::string>()>;

    // Refuses a parent that is the folder or lies inside it ("folder bus parent
    // would make a cycle: 1 -> 2 -> 1"); otherwise runs `send` and, once it
    // succeeds, records the parent (none: under the master). Indices are valid.
    std::expected<void, std::string> set(std::uint64_t epoch, std::uint8_t folder, std::optional<std::uint8_t> parent,
                                         const Send& send);

private:
    std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    std::array<std::optional<std::uint8_t>, kFolderBusTreeSize> parents_{};
};

} // namespace korvanel::audio_engine
