#include <gtest/gtest.h>

// Weak, so a test program whose process has another role can bring its own main.
__attribute__((weak)) int main(int argc, char** argv) {
    // Death tests fork from threaded test programs; re-executing the binary is the safe style.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
