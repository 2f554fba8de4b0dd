#pragma once
// Test support for the ARA host tables: a probe session set up as an
// installed bridge leaves it (a two-channel ramp and a musical context),
// reached only through the host instance a plug-in is handed.

#include "ara_shim_probe_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace daw::plugin_vst3::testing {

namespace ara = abi::ara;

// A musical context revision whose values all derive from its revision, so
// that a reader can tell whether it holds one revision whole: tempo entry i
// is (i s, i * (revision + 1) quarters), bar i is (revision + 1)/4 at i * 4.
struct MusicalContextRevision {
    explicit MusicalContextRevision(std::uint64_t revision)
        : tempo(2 + revision % 7), bars(1 + revision % 5) {
        const double quarters = static_cast<double>(revision + 1);
        for (std::size_t i = 0; i < tempo.size(); ++i) tempo[i] = {static_cast<double>(i), i * quarters};
        for (std::size_t i = 0; i < bars.size(); ++i) {
            bars[i] = {static_cast<std::int32_t>(revision + 1), 4, 4.0 * static_cast<double>(i)};
        }
        content.struct_size = sizeof content;
        content.revision = revision;
        content.tempo_entry_count = static_cast<std::uint32_t>(tempo.size());
        content.tempo_entries = tempo.data();
        content.bar_signature_count = static_cast<std::uint32_t>(bars.size());
        content.bar_signatures = bars.data();
    }
    MusicalContextRevision(const MusicalContextRevision&) = delete;
    MusicalContextRevision& operator=(const MusicalContextRevision&) = delete;

    std::vector<DawPluginVst3AraTempoEntry> tempo;
    std::vector<DawPluginVst3AraBarSignature> bars;
    DawPluginVst3AraMusicalContextContent content{};
};

// The revision a tempo list holds, or -1 when it is not one revision whole.
inline std::int64_t tempo_revision(const std::vector<ara::ARAContentTempoEntry>& entries) {
    if (entries.size() < 2) return -1;
    const double quarters = entries[1].quarterPosition;
    const auto revision = static_cast<std::uint64_t>(quarters) - 1;
    if (entries.size() != 2 + revision % 7) return -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].timePosition != static_cast<double>(i) || entries[i].quarterPosition != i * quarters) return -1;
    }
    return static_cast<std::int64_t>(revision);
}

// The same for a bar signature list.
inline std::int64_t bar_revision(const std::vector<ara::ARAContentBarSignature>& bars) {
    if (bars.empty() || bars[0].numerator < 1) return -1;
    const auto revision = static_cast<std::uint64_t>(bars[0].numerator) - 1;
    if (bars.size() != 1 + revision % 5) return -1;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (bars[i].numerator != bars[0].numerator || bars[i].denominator != 4 ||
            bars[i].position != 4.0 * static_cast<double>(i)) {
            return -1;
        }
    }
    return static_cast<std::int64_t>(revision);
}

// The revision of the session's current musical context (0 without one).
inline std::uint64_t installed_revision(const ara_shim::ProbeSession& session) {
    return session.musical_context.read(
        [](const ara_shim::MusicalContextStorage* storage) { return storage ? storage->revision : 0; });
}

// Every entry a content reader serves, read as a plug-in reads them.
template <class Entry>
std::vector<Entry> read_all(const ara::ARAContentAccessControllerInterface& content,
                            ara::ARAContentAccessControllerHostRef controller, ara::ARAContentReaderHostRef reader) {
    std::vector<Entry> entries;
    const auto count = content.getContentReaderEventCount(controller, reader);
    for (ara::ARAInt32 i = 0; i < count; ++i) {
        entries.push_back(*static_cast<const Entry*>(content.getContentReaderDataForEvent(controller, reader, i)));
    }
    return entries;
}

// A session with samples `ramp[i] = i` on channel 0 and `-i` on channel 1
// and musical context revision 1.
class InstalledHostSession {
public:
    static constexpr std::int64_t kSamples = 1000;

    InstalledHostSession(void* context = nullptr, DawPluginVst3AraPlaybackRequestFn callback = nullptr)
        : session(context, callback), left_(kSamples), right_(kSamples) {
        for (std::int64_t i = 0; i < kSamples; ++i) {
            left_[static_cast<std::size_t>(i)] = static_cast<float>(i);
            right_[static_cast<std::size_t>(i)] = -static_cast<float>(i);
        }
        const float* channels[] = {left_.data(), right_.data()};
        EXPECT_TRUE(ara_shim::publish_sample_source(session, channels, 2, kSamples));
        const MusicalContextRevision first(1);
        EXPECT_TRUE(ara_shim::replace_musical_context(session, &first.content));
    }

    // The tables and references exactly as the host instance hands them out.
    [[nodiscard]] const ara::ARAAudioAccessControllerInterface& audio() const {
        return *session.host_instance.audioAccessControllerInterface;
    }
    [[nodiscard]] ara::ARAAudioAccessControllerHostRef audio_ref() const {
        return session.host_instance.audioAccessControllerHostRef;
    }
    [[nodiscard]] const ara::ARAArchivingControllerInterface& archiving() const {
        return *session.host_instance.archivingControllerInterface;
    }
    [[nodiscard]] ara::ARAArchivingControllerHostRef archiving_ref() const {
        return session.host_instance.archivingControllerHostRef;
    }
    [[nodiscard]] const ara::ARAContentAccessControllerInterface& content() const {
        return *session.host_instance.contentAccessControllerInterface;
    }
    [[nodiscard]] ara::ARAContentAccessControllerHostRef content_ref() const {
        return session.host_instance.contentAccessControllerHostRef;
    }
    [[nodiscard]] const ara::ARAPlaybackControllerInterface& playback() const {
        return *session.host_instance.playbackControllerInterface;
    }
    [[nodiscard]] ara::ARAPlaybackControllerHostRef playback_ref() const {
        return session.host_instance.playbackControllerHostRef;
    }

    ara_shim::ProbeSession session;

private:
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace daw::plugin_vst3::testing
