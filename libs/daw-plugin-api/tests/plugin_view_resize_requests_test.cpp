/*
 * Checks that pending resize requests collapse into one size, replaced by each later valid request
 * and cleared by taking it.
 */
#include "daw/plugin_api/plugin_view.hpp"

#include <gtest/gtest.h>

namespace {

using daw::plugin_api::PluginViewResizeRequests;
using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(PluginViewResizeRequests, KeepsOnlyTheLatestPositiveRequestUntilTaken) {
    PluginViewResizeRequests requests;
    EXPECT_EQ(requests.take_requested_size(), std::nullopt);

    requests.request(640, 480);
    requests.request(800, 600);
    requests.request(0, 300);   // ignored
    requests.request(300, -1);  // ignored
    requests.request(-5, -5);   // ignored
    EXPECT_EQ(requests.take_requested_size(), Size(800, 600));
    EXPECT_EQ(requests.take_requested_size(), std::nullopt);

    // The largest signed 32-bit width comes back unchanged as unsigned, and 1 is the smallest
    // height accepted.
    requests.request(2147483647, 1);
    EXPECT_EQ(requests.take_requested_size(), Size(2147483647u, 1u));
}

} // namespace
