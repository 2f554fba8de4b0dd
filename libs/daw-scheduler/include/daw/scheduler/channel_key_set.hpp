#pragma once
// A set of (channel, key) pairs over the 16 x 128 notes of one instrument,
// kept as a bit table: it never allocates and iterates in ascending channel,
// then key, order. Plain value: one owner thread.

#include <bitset>
#include <compare>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace daw::scheduler {

struct ChannelKey {
    std::uint8_t channel = 0; // 0 ... 15
    std::uint8_t key = 0;     // 0 ... 127
    friend constexpr auto operator<=>(const ChannelKey&, const ChannelKey&) = default;
};

class ChannelKeySet {
public:
    static constexpr std::size_t kNotes = 16 * 128;

    ChannelKeySet() = default;
    ChannelKeySet(std::initializer_list<ChannelKey> keys) {
        for (const ChannelKey& k : keys) insert(k);
    }

    void insert(ChannelKey k) noexcept { bits_.set(index(k)); }
    void erase(ChannelKey k) noexcept { bits_.reset(index(k)); }
    [[nodiscard]] bool contains(ChannelKey k) const noexcept { return bits_.test(index(k)); }
    void clear() noexcept { bits_.reset(); }
    void merge(const ChannelKeySet& other) noexcept { bits_ |= other.bits_; }
    [[nodiscard]] ChannelKeySet without(const ChannelKeySet& other) const noexcept {
        ChannelKeySet result;
        result.bits_ = bits_ & ~other.bits_;
        return result;
    }
    [[nodiscard]] std::size_t size() const noexcept { return bits_.count(); }
    [[nodiscard]] bool empty() const noexcept { return bits_.none(); }
    // Ascending by channel, then key.
    [[nodiscard]] std::vector<ChannelKey> sorted() const {
        std::vector<ChannelKey> keys;
        for (std::size_t i = 0; i < kNotes; ++i) {
            if (bits_.test(i)) keys.push_back({static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128)});
        }
        return keys;
    }

    friend bool operator==(const ChannelKeySet&, const ChannelKeySet&) = default;

private:
    // Channels above 15 and keys above 127 cannot come from a valid event; they
    // are folded into range rather than indexing past the table.
    static constexpr std::size_t index(ChannelKey k) noexcept {
        return static_cast<std::size_t>(k.channel & 0x0F) * 128 + (k.key & 0x7F);
    }

    std::bitset<kNotes> bits_;
};

} // namespace daw::scheduler
