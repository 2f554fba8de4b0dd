#pragma once
// The plug-in's process context of one block, filled from the engine's
// musical context: sample rate, position, tempo, system time and continuous
// sample count always; the musical position, bar and time signature when the
// context carries them; the cycle when there is one. Pure: any thread, no
// allocation.

#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/transport/process_context.hpp"

#include <cstdint>

namespace daw::plugin_vst3 {

// What the instance itself knows of the block's time.
struct Vst3BlockClock {
    std::int64_t system_time_ns = 0;     // a monotonic clock at the block's call
    std::int64_t continuous_samples = 0; // frames processed before this block, unaffected by seeks and loops
};

[[nodiscard]] abi::ProcessContext vst3_process_context(const transport::ProcessContext& context,
                                                       const Vst3BlockClock& clock) noexcept;

// The context of a call that carries parameters only: no position, tempo or
// playing state is claimed, only the rate and the clocks. Plug-ins read the
// context on every call, so it is never left null.
[[nodiscard]] abi::ProcessContext vst3_parameter_flush_context(double sample_rate,
                                                               const Vst3BlockClock& clock) noexcept;

// The monotonic clock handed as the system time, in nanoseconds.
[[nodiscard]] std::int64_t vst3_system_time_ns() noexcept;

} // namespace daw::plugin_vst3
