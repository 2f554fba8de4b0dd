#pragma once
// The plug-ins' run loop as a source of the main loop: before every wait it
// names the descriptors the editor views watch and the next timer, after it
// calls the handlers of what became ready, so editors keep working while the
// main loop waits for the window system. Loop thread only, like every source.

#include "korvanel/shell/event_loop.hpp"

#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <utility>

namespace korvanel::plugin_window {

class PluginRunLoopSource final : public shell::LoopSource {
public:
    explicit PluginRunLoopSource(daw::plugin_vst3::VstRef<daw::plugin_vst3::HostRunLoop> run_loop)
        : run_loop_(std::move(run_loop)) {}

    void prepare(shell::LoopWait& wait) override { wait.deadline = run_loop_->prepare_wait(wait.descriptors); }
    void dispatch(const shell::LoopWake& wake) override { (void)run_loop_->dispatch(wake.ready, wake.now); }

private:
    daw::plugin_vst3::VstRef<daw::plugin_vst3::HostRunLoop> run_loop_;
};

} // namespace korvanel::plugin_window
