#pragma once
// What a separate component and controller are connected through: each side
// is handed a proxy of the other instead of the other itself. A message sent
// on the main thread reaches the other side at once; one sent on any other
// thread (the audio thread's process call above all) is refused with
// kResultFalse, so the plug-in never has its other half called off the main
// thread. Without a main-thread executor there is no such thread to keep and
// every message passes. The teardown detaches the proxy after disconnecting.

#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <atomic>
#include <memory>

namespace daw::plugin_vst3 {

class HostConnectionProxy final : public VstObject<HostConnectionProxy, abi::IConnectionPoint> {
public:
    HostConnectionProxy(VstRef<abi::IConnectionPoint> destination, std::shared_ptr<Vst3MainThreadExecutor> executor)
        : destination_(std::move(destination)), executor_(std::move(executor)) {}

    // The proxy is what a plug-in is connected to; it connects to nothing itself.
    abi::tresult connect(abi::IConnectionPoint* other) override;
    abi::tresult disconnect(abi::IConnectionPoint* other) override;
    abi::tresult notify(abi::IMessage* message) override;

    // Main thread (or the teardown's thread): drops the destination; later
    // messages are refused.
    void detach();

private:
    VstRef<abi::IConnectionPoint> destination_;
    std::atomic<bool> detached_{false};
    const std::shared_ptr<Vst3MainThreadExecutor> executor_;
};

} // namespace daw::plugin_vst3
