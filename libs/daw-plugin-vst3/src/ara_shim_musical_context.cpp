// The musical context a session serves: the rules a content revision must
// pass, and its immutable storage, replaced whole by publishing a new one.

#include "ara_shim_probe_session.hpp"

#include <cmath>
#include <new>

namespace daw::plugin_vst3::ara_shim {

namespace {

// Checks a musical context handed in by the caller, copies it into storage that no longer depends
// on the caller's arrays, and swaps that storage in for concurrent readers. Validation runs first,
// then building, then publishing, so a failure at any step leaves the current storage in place.
// Replaced storages go onto a retired list and are deleted once a later check finds the reader
// count at zero. Publishing, clearing and the list belong to the main thread; readers touch just
// the atomics.
bool tempo_entries_valid(const DawPluginVst3AraTempoEntry* entries, std::uint32_t count) noexcept {
    if (entries == nullptr || count < 2 || count > kMusicalContextMaxEntries) return false;
    if (entries[0].time_position != 0.0 || entries[0].quarter_position != 0.0) return false;
    for (std::uint32_t i = 1; i < count; ++i) {
        const auto& before = entries[i - 1];
        const auto& entry = entries[i];
        // NaN compares false with everything, so the ordering test below would let it through, and
        // a final infinity would count as increasing.
        if (!std::isfinite(entry.time_position) || !std::isfinite(entry.quarter_position)) return false;
        // Both positions must strictly grow: after (0, 0) and (0.5, 1), an entry (0.5, 2) fails
        // because its time repeats.
        if (entry.time_position <= before.time_position || entry.quarter_position <= before.quarter_position) {
            return false;
        }
    }
    return true;
}

bool bar_signatures_valid(const DawPluginVst3AraBarSignature* bars, std::uint32_t count) noexcept {
    if (bars == nullptr || count < 1 || count > kMusicalContextMaxEntries) return false;
    if (bars[0].position != 0.0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (bars[i].numerator < 1 || bars[i].denominator < 1) return false;
        // The first bar is already known to sit at 0; the negated test also turns away NaN.
        if (i > 0 && !(std::isfinite(bars[i].position) && bars[i].position > bars[i - 1].position)) return false;
    }
    return true;
}

} // namespace

bool validateMusicalContextContent(const DawPluginVst3AraMusicalContextContent* content) noexcept {
    // The size is tested before the other fields are read, and a larger struct from a newer caller
    // passes.
    return content != nullptr && content->struct_size >= sizeof(DawPluginVst3AraMusicalContextContent) &&
           tempo_entries_valid(content->tempo_entries, content->tempo_entry_count) &&
           bar_signatures_valid(content->bar_signatures, content->bar_signature_count);
}

std::unique_ptr<const MusicalContextStorage> buildMusicalContextStorage(
    const DawPluginVst3AraMusicalContextContent* content) noexcept {
    if (!validateMusicalContextContent(content)) return nullptr;
    static_assert(sizeof(DawPluginVst3AraTempoEntry) == sizeof(ara::ARAContentTempoEntry));
    static_assert(sizeof(DawPluginVst3AraBarSignature) == sizeof(ara::ARAContentBarSignature));
    // An exception leaving this noexcept function would terminate the process, so a failed
    // allocation becomes null.
    try {
        auto storage = std::make_unique<MusicalContextStorage>();
        storage->revision = content->revision;
        storage->tempo_entries.reserve(content->tempo_entry_count);
        for (std::uint32_t i = 0; i < content->tempo_entry_count; ++i) {
            const auto& entry = content->tempo_entries[i];
            storage->tempo_entries.push_back({entry.time_position, entry.quarter_position});
        }
        storage->bar_signatures.reserve(content->bar_signature_count);
        for (std::uint32_t i = 0; i < content->bar_signature_count; ++i) {
            const auto& bar = content->bar_signatures[i];
            storage->bar_signatures.push_back({bar.numerator, bar.denominator, bar.position});
        }
        storage->valid = true;
        return storage;
    } catch (...) {
        return nullptr;
    }
}

bool replace_musical_context(ProbeSession& session, const DawPluginVst3AraMusicalContextContent* content) noexcept {
    auto storage = buildMusicalContextStorage(content);
    return storage && session.musical_context.publish(std::move(storage));
}

// Every access below is sequentially consistent, which is what makes the
// freeing safe: a reader that found the replaced storage counted itself in
// flight before the replacement, so a publish that then counts no reader in
// flight comes after that reader let go.
bool PublishedMusicalContext::publish(std::unique_ptr<const MusicalContextStorage> storage) noexcept {
    auto* node = new (std::nothrow) Node{std::move(storage), nullptr};
    if (node == nullptr) return false;
    // The exchange must precede the reader check in retire: a reader arriving afterwards can no
    // longer find the old node.
    retire(current_.exchange(node));
    return true;
}

void PublishedMusicalContext::clear() noexcept { retire(current_.exchange(nullptr)); }

// Links through the node itself, so retiring never allocates. If two publishes happen during one
// long read, both old nodes wait, and the next publish or clear that sees zero readers frees both.
void PublishedMusicalContext::retire(Node* replaced) noexcept {
    if (replaced != nullptr) {
        replaced->retired_next = retired_;
        retired_ = replaced;
    }
    if (readers_.load() == 0) free_retired();
}

void PublishedMusicalContext::free_retired() noexcept {
    while (Node* node = retired_) {
        // The link is read before its node is deleted.
        retired_ = node->retired_next;
        delete node;
    }
}

// Does not look at the reader count, so no read may be running or start once destruction begins.
PublishedMusicalContext::~PublishedMusicalContext() {
    free_retired();
    delete current_.load();
}

} // namespace daw::plugin_vst3::ara_shim
