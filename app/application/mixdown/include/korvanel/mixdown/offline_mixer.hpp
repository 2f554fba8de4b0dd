#pragma once
// The private mixer of one offline render, built from a project the way the
// live engine mixes it: master, return and folder buses with their strips
// and effects, audio clips with fades, crossfades and gain envelopes, the
// track inputs that take another track's or a return's output (wired as the
// live engine wires them), the audio track's insert effects on its own bus,
// instrument tracks with their instrument, MIDI processors and effects, sends,
// solo and mute, folder routing and the logical outputs. Every plug-in is a
// fresh instance that belongs to this mixer alone and is destroyed with it.
// Built on the render's thread; a failure releases everything built so far
// and returns the text of the failed step.

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/source_id.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_api/plugin_host.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::mixdown {

class OfflineMixer {
public:
    OfflineMixer(daw::mixer::Mixer mixer, std::vector<daw::core::AudioSourceId> instrument_sources,
                 daw::scheduler::InstrumentSourceMap instrument_map);
    OfflineMixer(OfflineMixer&& other) noexcept;
    OfflineMixer& operator=(OfflineMixer&&) = delete;
    OfflineMixer(const OfflineMixer&) = delete;
    OfflineMixer& operator=(const OfflineMixer&) = delete;
    // Destroys the plug-ins of every chain the mixer still holds.
    ~OfflineMixer();

    [[nodiscard]] daw::mixer::Mixer& mixer() noexcept { return *mixer_; }
    // Hands the mixer over; its plug-ins are then its new holder's to destroy.
    [[nodiscard]] daw::mixer::Mixer release() &&;

    // Instrument node ids in track order.
    std::vector<daw::core::AudioSourceId> instrument_sources;
    // Instrument track id to its instrument node id.
    daw::scheduler::InstrumentSourceMap instrument_map;
    // The chains of the master, return, folder and audio track buses that hold
    // effects (owned by the mixer, which keeps them where they are).
    std::vector<daw::plugin_api::PluginEffectChainProcessor*> effect_chains;

private:
    std::optional<daw::mixer::Mixer> mixer_;
};

// `raw` (clip bounces) leaves clip, input and instrument sources at unity gain
// and centre pan, without sends, folder or mute and solo. Clip audio is read
// through `cache` at `sample_rate` in offline quality.
[[nodiscard]] std::expected<OfflineMixer, std::string> build_offline_mixer(
    const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const daw::transport::TempoMap& tempo_map, bool raw,
    audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());

// Whether any bus or track holds a plug-in the render could warm up: effects
// of the master, return, folder bus or audio track, an instrument track's
// instrument or effects. MIDI processors are not counted.
[[nodiscard]] bool project_has_plugins(const project::Project& project);

} // namespace korvanel::mixdown
