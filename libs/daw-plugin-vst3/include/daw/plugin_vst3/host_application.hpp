#pragma once
// The host context handed to a plug-in's initialize: it names the host "DAW
// Plugin Host" and makes the message and attribute-list objects a plug-in asks
// for (class id and interface id both IMessage, or both IAttributeList).
// Stateless; any thread.

#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

namespace daw::plugin_vst3 {

inline constexpr const char16_t* kHostName = u"DAW Plugin Host";

class HostApplication final : public VstObject<HostApplication, abi::IHostApplication> {
public:
    // Also answers IRunLoop with the process's run loop, for editors that ask
    // the host context rather than their plug frame.
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::tresult getName(abi::String128 name) override;
    abi::tresult createInstance(abi::TUID cid, abi::TUID iid, void** obj) override;
};

} // namespace daw::plugin_vst3
