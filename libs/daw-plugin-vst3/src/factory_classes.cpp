/*
 * Turns a plug-in factory's class records into FactoryClass values, and those into PluginInfo. The
 * reader asks for the newer factory interfaces once, at construction, and read then chooses a
 * record reader for each index. describe_factory_class works on the copied texts alone and makes
 * no call into the factory, so the caller supplies the factory's vendor and ARA names.
 */
#include "factory_classes.hpp"

#include "daw/plugin_vst3/class_description.hpp"

#include "utf8_text.hpp"

#include <cstring>
#include <iterator>

namespace daw::plugin_vst3 {

namespace {

std::optional<FactoryClass> read_plain(abi::IPluginFactory& factory, abi::int32 index) {
    abi::PClassInfo info;
    // A field the factory leaves unwritten then reads as empty text, not as leftover stack bytes.
    std::memset(&info, 0, sizeof info);
    if (factory.getClassInfo(index, &info) != abi::kResultOk) return std::nullopt;
    FactoryClass found;
    found.cid = abi::uid_from(info.cid);
    found.category = cstr_array_to_string(info.category);
    found.name = cstr_array_to_string(info.name);
    return found;
}

std::optional<FactoryClass> read_record2(abi::IPluginFactory2& factory, abi::int32 index) {
    abi::PClassInfo2 info;
    std::memset(&info, 0, sizeof info);
    if (factory.getClassInfo2(index, &info) != abi::kResultOk) return std::nullopt;
    return FactoryClass{.cid = abi::uid_from(info.cid),
                        .category = cstr_array_to_string(info.category),
                        .name = cstr_array_to_string(info.name),
                        .vendor = cstr_array_to_string(info.vendor),
                        .version = cstr_array_to_string(info.version),
                        .sub_categories = cstr_array_to_string(info.subCategories)};
}

// Only name, vendor and version are wide in this record; both category texts are 8-bit, hence the
// two converters. std::size passes the array length as the bound, so a text that fills its field
// without a zero is not read past its end.
std::optional<FactoryClass> read_unicode(abi::IPluginFactory3& factory, abi::int32 index) {
    abi::PClassInfoW info;
    std::memset(&info, 0, sizeof info);
    if (factory.getClassInfoUnicode(index, &info) != abi::kResultOk) return std::nullopt;
    return FactoryClass{.cid = abi::uid_from(info.cid),
                        .category = cstr_array_to_string(info.category),
                        .name = utf16_to_utf8_lossy(info.name, std::size(info.name)),
                        .vendor = utf16_to_utf8_lossy(info.vendor, std::size(info.vendor)),
                        .version = utf16_to_utf8_lossy(info.version, std::size(info.version)),
                        .sub_categories = cstr_array_to_string(info.subCategories)};
}

} // namespace

// The factory is held by plain reference and must outlive the reader. An interface it does not
// offer leaves an empty reference, which read tests for.
FactoryClassReader::FactoryClassReader(abi::IPluginFactory& factory)
    : factory_(factory),
      factory2_(query_interface<abi::IPluginFactory2>(&factory)),
      factory3_(query_interface<abi::IPluginFactory3>(&factory)) {}

std::optional<FactoryClass> FactoryClassReader::read(abi::int32 index) const {
    // An 8-bit record may hold a narrowed copy of texts the wide one keeps whole.
    if (factory3_) {
        if (auto wide = read_unicode(*factory3_, index)) return wide;
    }
    return factory2_ ? read_record2(*factory2_, index) : read_plain(factory_, index);
}

std::string FactoryClassReader::factory_vendor() const {
    abi::PFactoryInfo info;
    std::memset(&info, 0, sizeof info);
    if (factory_.getFactoryInfo(&info) != abi::kResultOk) return {};
    return cstr_array_to_string(info.vendor);
}

plugin_api::PluginInfo describe_factory_class(const FactoryClass& found, const std::string& factory_vendor,
                                              const std::set<std::string>& ara_names,
                                              const std::filesystem::path& bundle_path) {
    plugin_api::PluginInfo info;
    // The same class in two bundles gets two identifiers, since the bundle path is part of it.
    info.identifier = plugin_api::PluginIdentifier::vst3(lossy_utf8(bundle_path.native()), tuid_to_hex(found.cid));
    info.name = found.name;
    // A class read from the plain record has no vendor of its own and so takes the factory's,
    // which may itself be empty.
    info.vendor = found.vendor.empty() ? factory_vendor : found.vendor;
    info.version = found.version;
    info.category = found.sub_categories;
    info.is_instrument = category_is_instrument(found.sub_categories);
    // Matched by class name, not by id: classes of one factory that share a name are marked alike,
    // and the set's names must equal the repaired text exactly.
    info.capabilities.ara = ara_names.contains(found.name);
    return info;
}

} // namespace daw::plugin_vst3
