#pragma once
// The base of the host's own VST3 objects that implement one interface:
// queryInterface answers FUnknown and that interface, the reference count is
// atomic (plug-ins may release from any thread), and the last release frees
// the object. `make_vst_object` creates one holding the caller's reference.

#include "daw/plugin_vst3/abi/base.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <atomic>
#include <utility>

namespace daw::plugin_vst3 {

template <class Derived, class Interface>
class VstObject : public Interface {
public:
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override {
        if (obj == nullptr) return abi::kInvalidArgument;
        if (iid == nullptr) {
            *obj = nullptr;
            return abi::kInvalidArgument;
        }
        const abi::Uid wanted = abi::uid_from(iid);
        if (wanted == abi::FUnknown::iid || wanted == Interface::iid) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return abi::kResultOk;
        }
        *obj = nullptr;
        return abi::kNoInterface;
    }
    abi::uint32 addRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    abi::uint32 release() override {
        const abi::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    VstObject() = default;
    ~VstObject() = default;

private:
    std::atomic<abi::uint32> count_{1};
};

// The base of objects kept in a pool that another object owns (the queues of
// a parameter change list): they answer FUnknown and their interface, and
// count references on the owner, which frees them all together.
template <class Owner, class Interface>
class PooledVstObject : public Interface {
public:
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override {
        if (obj == nullptr) return abi::kInvalidArgument;
        *obj = nullptr;
        if (iid == nullptr) return abi::kInvalidArgument;
        const abi::Uid wanted = abi::uid_from(iid);
        if (wanted != abi::FUnknown::iid && wanted != Interface::iid) return abi::kNoInterface;
        addRef();
        *obj = static_cast<Interface*>(this);
        return abi::kResultOk;
    }
    abi::uint32 addRef() override { return owner_->addRef(); }
    abi::uint32 release() override { return owner_->release(); }

protected:
    PooledVstObject() = default;
    ~PooledVstObject() = default;

    Owner* owner_ = nullptr; // set by the owner when it makes the pool
};

template <class T, class... Args>
[[nodiscard]] VstRef<T> make_vst_object(Args&&... args) {
    return VstRef<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace daw::plugin_vst3
