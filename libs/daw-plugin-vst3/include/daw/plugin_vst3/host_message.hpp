#pragma once
// The host's IMessage: a message id and the attribute list it owns, made for
// a plug-in through the host context so that its component and controller can
// talk. Any thread may use it; the id is kept behind a mutex.

#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/host_attribute_list.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <mutex>
#include <string>

namespace daw::plugin_vst3 {

class HostMessage final : public VstObject<HostMessage, abi::IMessage> {
public:
    HostMessage() : attributes_(make_vst_object<HostAttributeList>()) {}

    // Valid until the next setMessageID.
    abi::FIDString getMessageID() override;
    void setMessageID(abi::FIDString id) override;
    // The message keeps owning the list: no reference is added.
    abi::IAttributeList* getAttributes() override { return attributes_.get(); }

private:
    std::mutex mutex_;
    std::string id_;
    VstRef<HostAttributeList> attributes_;
};

} // namespace daw::plugin_vst3
