#pragma once
// The shared count of failed process calls of one plug-in slot or node: raised
// atomically by the audio thread (wrapping at 2^32), read and reset by the panic
// monitor through its own reference. Relaxed atomics: it orders nothing else.

#include <atomic>
#include <cstdint>
#include <memory>

namespace daw::plugin_api {

using PanicCounter = std::atomic<std::uint32_t>;
using PanicCounterHandle = std::shared_ptr<PanicCounter>;

[[nodiscard]] inline PanicCounterHandle make_panic_counter() { return std::make_shared<PanicCounter>(0u); }

} // namespace daw::plugin_api
