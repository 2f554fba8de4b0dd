#pragma once
// The plug-in's process context of one block, filled from the engine's
// musical context: sample rate, position and tempo always; the musical
// position, bar and time signature when the context carries them; the cycle
// when there is one. Pure: any thread, no allocation.

#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/transport/process_context.hpp"

namespace daw::plugin_vst3 {

[[nodiscard]] abi::ProcessContext vst3_process_context(const transport::ProcessContext& context) noexcept;

} // namespace daw::plugin_vst3
