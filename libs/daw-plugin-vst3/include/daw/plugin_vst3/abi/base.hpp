#pragma once
// The VST3 binary interface as the host speaks it on Linux x86-64: scalar types,
// result codes, 16-byte interface ids in the non-COM byte layout, and FUnknown.
// Interfaces are abstract classes with their methods in declaration order and
// no virtual destructor, so the vtable matches the plug-in's. Plain data only;
// nothing here allocates or throws.

#include <array>
#include <cstdint>

namespace daw::plugin_vst3::abi {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using tresult = std::int32_t;
using FIDString = const char*;
using String128 = TChar[128];
// A class or interface id as it is passed through the interface: 16 bytes.
using TUID = char[16];

// Result codes of the non-COM platforms.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// A 16-byte id held by value.
struct Uid {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] const char* data() const noexcept {
        return reinterpret_cast<const char*>(bytes.data());
    }
    friend constexpr bool operator==(const Uid&, const Uid&) = default;
};

// Builds an id from its four 32-bit words as documented. Off Windows each word
// is laid out most significant byte first (no COM swapping of the first half).
constexpr Uid make_uid(std::uint32_t l1, std::uint32_t l2, std::uint32_t l3, std::uint32_t l4) noexcept {
    Uid uid;
    const std::uint32_t words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            uid.bytes[static_cast<std::size_t>(w * 4 + b)] =
                static_cast<std::uint8_t>(words[w] >> (24 - 8 * b));
        }
    }
    return uid;
}

// The id a plug-in passed as a 16-byte array.
inline Uid uid_from(const char* tuid) noexcept {
    Uid uid;
    for (std::size_t i = 0; i < 16; ++i) uid.bytes[i] = static_cast<std::uint8_t>(tuid[i]);
    return uid;
}

class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

    static constexpr Uid iid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
    ~FUnknown() = default;
};

} // namespace daw::plugin_vst3::abi
