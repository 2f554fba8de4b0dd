#pragma once
// An owned reference to a VST3 object: releases it when dropped. Any thread may
// hold one; the object's own reference count is atomic on the plug-in side.
// `query_interface` asks an object for another interface and keeps the answer
// only when the plug-in reports success with an object.

#include "daw/plugin_vst3/abi/base.hpp"

#include <utility>

namespace daw::plugin_vst3 {

template <class T>
class VstRef {
public:
    VstRef() noexcept = default;
    ~VstRef() { reset(); }

    // Takes over the reference the caller already holds.
    [[nodiscard]] static VstRef adopt(T* object) noexcept { return VstRef(object); }
    // Adds a reference of its own.
    [[nodiscard]] static VstRef share(T* object) noexcept {
        if (object != nullptr) object->addRef();
        return VstRef(object);
    }

    VstRef(VstRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    VstRef& operator=(VstRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    VstRef(const VstRef& other) noexcept : object_(other.object_) {
        if (object_ != nullptr) object_->addRef();
    }
    VstRef& operator=(const VstRef& other) noexcept {
        if (this != &other) *this = share(other.object_);
        return *this;
    }

    void reset() noexcept {
        if (T* object = std::exchange(object_, nullptr)) object->release();
    }

    [[nodiscard]] T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit VstRef(T* object) noexcept : object_(object) {}
    T* object_ = nullptr;
};

// Asks `object` for interface `I`.
template <class I, class From>
[[nodiscard]] VstRef<I> query_interface(From* object) noexcept {
    if (object == nullptr) return {};
    void* answer = nullptr;
    if (object->queryInterface(I::iid.data(), &answer) != abi::kResultOk || answer == nullptr) return {};
    return VstRef<I>::adopt(static_cast<I*>(answer));
}

} // namespace daw::plugin_vst3
