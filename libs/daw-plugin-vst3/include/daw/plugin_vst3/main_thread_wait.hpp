#pragma once
// The VST3 host's bounded wait for its main-thread executor: the shared
// dispatch-and-wait of the audio API (a timeout never cancels the job; a late
// result is dropped on the executor's thread; on the executor's own thread the
// job runs inline), the host's default wait, and the elapsed-time text of its
// diagnostics. Any thread.

#include "daw/audio_api/main_thread_wait.hpp"

#include <chrono>
#include <string>

namespace daw::plugin_vst3 {

inline constexpr std::chrono::nanoseconds kVst3MainThreadWait = std::chrono::seconds(30);

using audio_api::dispatch_and_wait;
using audio_api::MainThreadJobResult;
using audio_api::MainThreadWaitFailure;

// Seconds with up to nine decimals and no trailing zeros, then "s": "30s",
// "30.004117s".
[[nodiscard]] std::string display_elapsed(std::chrono::nanoseconds elapsed);

} // namespace daw::plugin_vst3
