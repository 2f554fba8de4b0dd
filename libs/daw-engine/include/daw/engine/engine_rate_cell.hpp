#pragma once
// The engine's sample rate as the device stream reported it when it opened:
// 0 until then, so blocks the device asks for before that are silent. Written
// once by the engine start, read by the audio thread every block and by
// senders preparing commands at the engine rate. Lock-free, any thread.

#include <atomic>
#include <cstdint>

namespace daw::engine {

using EngineRateCell = std::atomic<std::uint32_t>;

} // namespace daw::engine
