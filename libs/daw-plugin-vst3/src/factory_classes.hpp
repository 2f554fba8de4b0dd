#pragma once
// Reads a factory's class records as descriptions and scans both need them:
// IPluginFactory3's Unicode record first when the factory offers it; for a
// class it does not describe, IPluginFactory2's record when offered (no
// fall-back to the plain record), else the plain record. Records zeroed first,
// texts cut at their first zero and repaired to UTF-8. The caller holds the
// module's operation lock.

#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace daw::plugin_vst3 {

struct FactoryClass {
    abi::Uid cid;
    std::string category;
    std::string name;
    // Empty when read from the plain record.
    std::string vendor;
    std::string version;
    std::string sub_categories;
};

class FactoryClassReader {
public:
    explicit FactoryClassReader(abi::IPluginFactory& factory);

    [[nodiscard]] abi::int32 count() const { return factory_.countClasses(); }
    // The class at `index`, or nothing when its info call does not succeed.
    [[nodiscard]] std::optional<FactoryClass> read(abi::int32 index) const;
    // The factory's vendor, empty when getFactoryInfo does not succeed.
    [[nodiscard]] std::string factory_vendor() const;

private:
    abi::IPluginFactory& factory_;
    VstRef<abi::IPluginFactory2> factory2_;
    VstRef<abi::IPluginFactory3> factory3_;
};

// The unprobed description of one class: vendor falls back to the factory's,
// category is the sub-category text, ara from the factory's ARA name set.
[[nodiscard]] plugin_api::PluginInfo describe_factory_class(const FactoryClass& found,
                                                            const std::string& factory_vendor,
                                                            const std::set<std::string>& ara_names,
                                                            const std::filesystem::path& bundle_path);

} // namespace daw::plugin_vst3
