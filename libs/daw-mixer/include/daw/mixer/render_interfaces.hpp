#pragma once
// The engine contracts the mixer renders through, named in the mixer's
// namespace: source ids and output ports, audio sources, the block context and
// the timeline that builds it, output port resolution and insert-effect chains.
// Sources and chains are called on the thread that owns the mixer and must not
// allocate, lock or block there.

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_api/output_port.hpp"
#include "daw/core/port_id.hpp"
#include "daw/core/source_id.hpp"
#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/transport/process_context.hpp"
#include "daw/transport/process_timeline.hpp"

namespace daw::mixer {

using audio_api::AudioSource;
using audio_api::OutputPortResolver;
using audio_api::PhysicalOutputEndpoint;
using core::AudioSourceId;
using core::OutputPortId;
using plugin_api::new_plugin_effect_chain;
using plugin_api::PluginEffectChainProcessor;
using transport::ProcessContext;
using transport::ProcessTimeline;

} // namespace daw::mixer
