// A probe session's own records: the host instance handed to the plug-in,
// the report reset, and the sample sources published to the audio readers.

#include "ara_shim_probe_session.hpp"

#include <cstring>
#include <new>

namespace daw::plugin_vst3::ara_shim {

// Wires a session's host records together and manages the samples its audio readers see. The host
// instance holds raw pointers into the session, so the session must stay at one address while the
// plug-in can use them. Publishing adds a source to the owning list and then exposes it through an
// atomic pointer; revoking clears just that pointer.
ProbeSession::ProbeSession(void* context, DawPluginVst3AraPlaybackRequestFn callback) noexcept
    : playback_target{context, callback} {
    audio_source.session = this;
    // The audio access, archiving and content access controllers are the
    // session itself; there is no model update controller.
    host_instance.structSize = sizeof(host_instance);
    host_instance.audioAccessControllerHostRef = reinterpret_cast<ara::ARAAudioAccessControllerHostRef>(this);
    host_instance.audioAccessControllerInterface = &kAudioAccessInterface;
    host_instance.archivingControllerHostRef = reinterpret_cast<ara::ARAArchivingControllerHostRef>(this);
    host_instance.archivingControllerInterface = &kArchivingInterface;
    host_instance.contentAccessControllerHostRef = reinterpret_cast<ara::ARAContentAccessControllerHostRef>(this);
    host_instance.contentAccessControllerInterface = &kContentAccessInterface;
    // Unlike the other three, this reference points to the playback target, so its callbacks must
    // cast back to that type.
    host_instance.playbackControllerHostRef = reinterpret_cast<ara::ARAPlaybackControllerHostRef>(&playback_target);
    host_instance.playbackControllerInterface = &kPlaybackInterface;
    reset_report(report);
}

// Runs before the members are destroyed, so the release can still read the session's fields.
ProbeSession::~ProbeSession() { releaseFactoryRuntime(*this); }

void reset_report(DawPluginVst3AraProbeReport& report) noexcept {
    std::memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    // A call that returns before setting a status therefore reports an invalid argument.
    report.status = DAW_PLUGIN_VST3_ARA_STATUS_INVALID_ARGUMENT;
}

bool publish_sample_source(ProbeSession& session, const float* const* channels, std::int32_t channel_count,
                           std::int64_t sample_count) noexcept {
    // A negative count would become a huge size in the cast below; zero is accepted and gives an
    // empty list.
    if (channel_count < 0) return false;
    try {
        auto source = std::make_unique<SampleSource>();
        source->channels = std::make_unique<const float*[]>(static_cast<std::size_t>(channel_count));
        // Copies the pointers, not the samples, so the caller's buffers must outlive their use by
        // readers.
        for (std::int32_t i = 0; i < channel_count; ++i) source->channels[static_cast<std::size_t>(i)] = channels[i];
        source->channel_count = channel_count;
        source->sample_count = sample_count;
        // Growing the vector moves the owning pointers but not the sources, so addresses already
        // loaded by readers stay valid.
        session.sample_sources.push_back(std::move(source));
    } catch (...) {
        return false;
    }
    // Stored last, with release order, so that an acquiring reader sees a completely filled
    // source.
    session.audio_source.samples.store(session.sample_sources.back().get(), std::memory_order_release);
    return true;
}

void revoke_sample_source(ProbeSession& session) noexcept {
    session.audio_source.samples.store(nullptr, std::memory_order_release);
}

} // namespace daw::plugin_vst3::ara_shim
