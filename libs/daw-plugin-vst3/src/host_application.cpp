/*
 * Answers what a plug-in asks of its host: the host's name, the plug-in interfaces it uses, and
 * new attribute lists and messages. queryInterface hands run-loop and interface-support queries to
 * separate objects and leaves the rest to VstObject, so a plug-in reaches them all from this one
 * object.
 */
#include "daw/plugin_vst3/host_application.hpp"

#include "daw/plugin_vst3/abi/ara.hpp"
#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"

#include "daw/plugin_vst3/host_attribute_list.hpp"
#include "daw/plugin_vst3/host_message.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace daw::plugin_vst3 {

namespace {

// What instantiation, processing, state transfer, MIDI mapping, editors and
// ARA binding ask of a plug-in.
constexpr std::array kUsedPlugInterfaces{
    abi::IComponent::iid,   abi::IAudioProcessor::iid,   abi::IEditController::iid,
    abi::IConnectionPoint::iid, abi::IMidiMapping::iid,  abi::IPlugView::iid,
    abi::IPlugViewContentScaleSupport::iid, abi::ara::IPlugInEntryPoint::iid, abi::ara::IPlugInEntryPoint2::iid,
};

} // namespace

abi::tresult HostApplication::queryInterface(const abi::TUID iid, void** obj) {
    // uid_from reads through iid, so null arguments skip it and go on to VstObject.
    if (iid != nullptr && obj != nullptr) {
        const abi::Uid wanted = abi::uid_from(iid);
        if (wanted == abi::IRunLoop::iid) return process_run_loop()->queryInterface(iid, obj);
        if (wanted == abi::IPlugInterfaceSupport::iid) return interface_support_->queryInterface(iid, obj);
    }
    return VstObject::queryInterface(iid, obj);
}

abi::tresult HostPlugInterfaceSupport::isPlugInterfaceSupported(const abi::TUID iid) {
    if (iid == nullptr) return abi::kResultFalse;
    // The list names what the host calls on a plug-in, so an interface the host itself offers,
    // such as IRunLoop, gets kResultFalse.
    return std::ranges::find(kUsedPlugInterfaces, abi::uid_from(iid)) != kUsedPlugInterfaces.end() ? abi::kResultTrue
                                                                                                    : abi::kResultFalse;
}

abi::tresult HostApplication::getName(abi::String128 name) {
    if (name == nullptr) return abi::kInvalidArgument;
    const std::u16string_view text = kHostName;
    // copy writes no terminator, so one is added below; the name must leave room for it in the
    // String128.
    text.copy(name, text.size());
    name[text.size()] = u'\0';
    return abi::kResultOk;
}

abi::tresult HostApplication::createInstance(abi::TUID cid, abi::TUID iid, void** obj) {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return abi::kInvalidArgument;
    *obj = nullptr;
    const abi::Uid wanted_class = abi::uid_from(cid);
    // Both objects are requested with their interface id as class id too, so differing ids cannot
    // be served.
    if (wanted_class != abi::uid_from(iid)) return abi::kNoInterface;
    // The cast selects the interface's own base address before it is lost in void*. Ownership
    // passes to the caller, as no pointer is kept here.
    if (wanted_class == abi::IAttributeList::iid) {
        *obj = static_cast<abi::IAttributeList*>(new HostAttributeList());
        return abi::kResultOk;
    }
    if (wanted_class == abi::IMessage::iid) {
        *obj = static_cast<abi::IMessage*>(new HostMessage());
        return abi::kResultOk;
    }
    return abi::kNoInterface;
}

} // namespace daw::plugin_vst3
