#include "factory_classes.hpp"

#include "daw/plugin_vst3/class_description.hpp"

#include "utf8_text.hpp"

#include <cstring>

namespace daw::plugin_vst3 {

FactoryClassReader::FactoryClassReader(abi::IPluginFactory& factory)
    : factory_(factory), factory2_(query_interface<abi::IPluginFactory2>(&factory)) {}

std::optional<FactoryClass> FactoryClassReader::read(abi::int32 index) const {
    FactoryClass result;
    if (factory2_) {
        abi::PClassInfo2 info;
        std::memset(&info, 0, sizeof info);
        if (factory2_->getClassInfo2(index, &info) != abi::kResultOk) return std::nullopt;
        result.cid = abi::uid_from(info.cid);
        result.category = cstr_array_to_string(info.category);
        result.name = cstr_array_to_string(info.name);
        result.vendor = cstr_array_to_string(info.vendor);
        result.version = cstr_array_to_string(info.version);
        result.sub_categories = cstr_array_to_string(info.subCategories);
    } else {
        abi::PClassInfo info;
        std::memset(&info, 0, sizeof info);
        if (factory_.getClassInfo(index, &info) != abi::kResultOk) return std::nullopt;
        result.cid = abi::uid_from(info.cid);
        result.category = cstr_array_to_string(info.category);
        result.name = cstr_array_to_string(info.name);
    }
    return result;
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
    info.identifier = plugin_api::PluginIdentifier::vst3(lossy_utf8(bundle_path.native()), tuid_to_hex(found.cid));
    info.name = found.name;
    info.vendor = found.vendor.empty() ? factory_vendor : found.vendor;
    info.version = found.version;
    info.category = found.sub_categories;
    info.is_instrument = category_is_instrument(found.sub_categories);
    info.capabilities.ara = ara_names.contains(found.name);
    return info;
}

} // namespace daw::plugin_vst3
