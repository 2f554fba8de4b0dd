// The test program is a probe child too: started with the probe switch (the
// default path of `spawn_probe_once` names the running executable), it runs
// the probe and ends as the application's own executable does.

#include "korvanel/cli/plugin_probe.hpp"
#include "korvanel/plugin_catalog/probe_child.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (const auto code = korvanel::cli::run_if_requested(argc, argv, korvanel::plugin_catalog::run_probe_child)) {
        korvanel::cli::end_probe_process(*code);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
