#pragma once
// The host context handed to a plug-in's initialize: it names the host "DAW
// Plugin Host", makes the message and attribute-list objects a plug-in asks
// for (class id and interface id both IMessage, or both IAttributeList), and
// answers which plug-in interfaces the host uses (IPlugInterfaceSupport, an
// object of its own that the context hands out). Stateless; any thread.

#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

namespace daw::plugin_vst3 {

inline constexpr const char16_t* kHostName = u"DAW Plugin Host";

class HostPlugInterfaceSupport final : public VstObject<HostPlugInterfaceSupport, abi::IPlugInterfaceSupport> {
public:
    // kResultTrue for the plug-in interfaces the host calls, kResultFalse for
    // any other (a null id included).
    abi::tresult isPlugInterfaceSupported(const abi::TUID iid) override;
};

class HostApplication final : public VstObject<HostApplication, abi::IHostApplication> {
public:
    HostApplication() : interface_support_(make_vst_object<HostPlugInterfaceSupport>()) {}

    // Also answers IPlugInterfaceSupport, and IRunLoop with the process's run
    // loop, for editors that ask the host context rather than their plug frame.
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::tresult getName(abi::String128 name) override;
    abi::tresult createInstance(abi::TUID cid, abi::TUID iid, void** obj) override;

private:
    VstRef<HostPlugInterfaceSupport> interface_support_;
};

} // namespace daw::plugin_vst3
