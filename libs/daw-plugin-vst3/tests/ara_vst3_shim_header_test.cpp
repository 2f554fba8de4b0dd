// The shim's C header seen from C and from C++: every record has the same
// size and member offsets in both, and a C caller reaches the exports.

#include "daw/plugin_vst3/ara/ara_vst3_shim.h"

#include "ara_shim_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
extern const size_t daw_ara_shim_c_layout[];
extern const size_t daw_ara_shim_c_layout_count;
int32_t daw_ara_shim_c_open_without_component(DawPluginVst3AraProbeReport* report);
}

namespace {

struct Layout {
    std::string what;
    std::size_t value;
};

#define DAW_CXX_SIZE(type) Layout{"sizeof " #type, sizeof(type)},
#define DAW_CXX_OFFSET(type, member) Layout{#type "::" #member, offsetof(type, member)},
const std::vector<Layout> kCxxLayout{DAW_ARA_SHIM_LAYOUT(DAW_CXX_SIZE, DAW_CXX_OFFSET)};

TEST(AraShimHeader, CAndCxxLayTheRecordsOutAlike) {
    ASSERT_EQ(daw_ara_shim_c_layout_count, kCxxLayout.size());
    for (std::size_t i = 0; i < kCxxLayout.size(); ++i) {
        EXPECT_EQ(daw_ara_shim_c_layout[i], kCxxLayout[i].value) << kCxxLayout[i].what;
    }
}

TEST(AraShimHeader, ACCallerGetsTheArgumentError) {
    DawPluginVst3AraProbeReport report;
    std::memset(&report, 0x5A, sizeof report);
    EXPECT_EQ(daw_ara_shim_c_open_without_component(&report), -1);
    DawPluginVst3AraProbeReport reset{};
    reset.struct_size = 484;
    EXPECT_EQ(std::memcmp(&report, &reset, sizeof report), 0);
}

} // namespace
