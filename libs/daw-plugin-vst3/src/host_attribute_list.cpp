/*
 * Keeps integers, floats, UTF-16 texts and byte blocks under text keys, one value per key. Setters
 * check their arguments and go through store, which replaces what the key held, even a value of
 * another type. Getters succeed only when the key exists and holds the type asked for; nothing is
 * converted. One mutex guards the map and is taken anew for each call.
 */
#include "daw/plugin_vst3/host_attribute_list.hpp"

#include "utf8_text.hpp"

#include <algorithm>
#include <cstring>

namespace daw::plugin_vst3 {

abi::tresult HostAttributeList::store(abi::AttrID id, Value value) {
    // Getters repair the id in the same way, so a malformed id still finds the value it was stored
    // under.
    std::string key = lossy_utf8(id);
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::move(key), std::move(value));
    return abi::kResultOk;
}

template <class T>
abi::tresult HostAttributeList::fetch(abi::AttrID id, T* out) {
    const std::string key = lossy_utf8(id);
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return abi::kResultFalse;
    // get_if gives null for another type: after setInt, a getFloat on the same id returns
    // kResultFalse and leaves the output untouched.
    const T* value = std::get_if<T>(&found->second);
    if (value == nullptr) return abi::kResultFalse;
    *out = *value;
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setInt(abi::AttrID id, abi::int64 value) {
    if (id == nullptr) return abi::kInvalidArgument;
    return store(id, std::int64_t{value});
}

abi::tresult HostAttributeList::getInt(abi::AttrID id, abi::int64* value) {
    if (id == nullptr || value == nullptr) return abi::kInvalidArgument;
    // Fetched as std::int64_t because get_if needs the exact stored type, which abi::int64 may not
    // be.
    std::int64_t found = 0;
    const abi::tresult result = fetch(id, &found);
    if (result == abi::kResultOk) *value = found;
    return result;
}

abi::tresult HostAttributeList::setFloat(abi::AttrID id, double value) {
    if (id == nullptr) return abi::kInvalidArgument;
    return store(id, value);
}

abi::tresult HostAttributeList::getFloat(abi::AttrID id, double* value) {
    if (id == nullptr || value == nullptr) return abi::kInvalidArgument;
    return fetch(id, value);
}

abi::tresult HostAttributeList::setString(abi::AttrID id, const abi::TChar* string) {
    if (id == nullptr || string == nullptr) return abi::kInvalidArgument;
    // The scan ends at the first zero or at the limit. A text with no zero among its first
    // kMaxStringUnits units is refused, not cut, so the longest one accepted has kMaxStringUnits -
    // 1.
    const abi::TChar* end = std::find(string, string + kMaxStringUnits, u'\0');
    if (end == string + kMaxStringUnits) return abi::kInvalidArgument;
    return store(id, std::u16string(string, end));
}

abi::tresult HostAttributeList::getString(abi::AttrID id, abi::TChar* string, abi::uint32 sizeInBytes) {
    if (id == nullptr || string == nullptr || sizeInBytes < 2) return abi::kInvalidArgument;
    const std::string key = lossy_utf8(id);
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return abi::kResultFalse;
    const auto* value = std::get_if<std::u16string>(&found->second);
    if (value == nullptr) return abi::kResultFalse;
    // The size is in bytes and must cover the terminator: 10 bytes hold 5 units, so a text of 4
    // fits and one of 5 is refused. The caller then gets an empty string, not a cut one.
    if (value->size() >= sizeInBytes / 2) {
        string[0] = u'\0';
        return abi::kResultFalse;
    }
    std::copy(value->begin(), value->end(), string);
    string[value->size()] = u'\0';
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setBinary(abi::AttrID id, const void* data, abi::uint32 sizeInBytes) {
    // Null data is accepted with size zero and stores an empty block.
    if (id == nullptr || (data == nullptr && sizeInBytes != 0)) return abi::kInvalidArgument;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return store(id, sizeInBytes == 0 ? std::vector<std::uint8_t>()
                                      : std::vector<std::uint8_t>(bytes, bytes + sizeInBytes));
}

abi::tresult HostAttributeList::getBinary(abi::AttrID id, const void** data, abi::uint32* sizeInBytes) {
    if (id == nullptr || data == nullptr || sizeInBytes == nullptr) return abi::kInvalidArgument;
    const std::string key = lossy_utf8(id);
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return abi::kResultFalse;
    const auto* value = std::get_if<std::vector<std::uint8_t>>(&found->second);
    // The pointer handed out below leads into the stored vector, not to a copy. It stays the
    // list's property and is valid until this id is set again or the list is destroyed.
    if (value == nullptr) return abi::kResultFalse;
    *data = value->data();
    *sizeInBytes = static_cast<abi::uint32>(value->size());
    return abi::kResultOk;
}

} // namespace daw::plugin_vst3
