#pragma once
// The host's IAttributeList: values of four kinds (integer, float, UTF-16
// string, bytes) under text ids, behind one mutex, so any thread may use it.
// Ids are the caller's zero-terminated bytes with invalid UTF-8 repaired.
// Failures are VST3 result codes only.

#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace daw::plugin_vst3 {

class HostAttributeList final : public VstObject<HostAttributeList, abi::IAttributeList> {
public:
    // A string without a terminating zero within this many code units is refused.
    static constexpr std::size_t kMaxStringUnits = 1'048'576;

    abi::tresult setInt(abi::AttrID id, abi::int64 value) override;
    abi::tresult getInt(abi::AttrID id, abi::int64* value) override;
    abi::tresult setFloat(abi::AttrID id, double value) override;
    abi::tresult getFloat(abi::AttrID id, double* value) override;
    abi::tresult setString(abi::AttrID id, const abi::TChar* string) override;
    abi::tresult getString(abi::AttrID id, abi::TChar* string, abi::uint32 sizeInBytes) override;
    abi::tresult setBinary(abi::AttrID id, const void* data, abi::uint32 sizeInBytes) override;
    abi::tresult getBinary(abi::AttrID id, const void** data, abi::uint32* sizeInBytes) override;

private:
    using Value = std::variant<std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;

    abi::tresult store(abi::AttrID id, Value value);
    template <class T>
    abi::tresult fetch(abi::AttrID id, T* out);

    std::mutex mutex_;
    std::unordered_map<std::string, Value> values_;
};

} // namespace daw::plugin_vst3
