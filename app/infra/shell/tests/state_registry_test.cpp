/*
 * Checks type_name and the registry that keeps one shared object per type. Objects enter through
 * manage, are looked up by type, and are released newest first. Several expected strings spell out
 * full type names, so renaming a type here or moving the namespace means changing them too.
 */
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell/state_registry.hpp"
#include "korvanel/shell/type_name.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvanel::shell::registry_test {

struct Engine {};
struct Mixer {
    int gain = 0;
};
template <class T>
struct Boxed {};

// Records the order in which registered objects die.
struct DeathLog {
    std::vector<std::string> died;
};
// The destructor uses log unchecked, so an object must be built with one. Each copy would also add
// its own line when it dies.
struct First {
    std::shared_ptr<DeathLog> log;
    ~First() { log->died.push_back("first"); }
};
struct Second {
    std::shared_ptr<DeathLog> log;
    ~Second() { log->died.push_back("second"); }
};

TEST(TypeName, NamesTheTypeWithItsNamespaces) {
    EXPECT_EQ(type_name<Engine>(), "korvanel::shell::registry_test::Engine");
    EXPECT_EQ(type_name<Boxed<Mixer>>(), "korvanel::shell::registry_test::Boxed<korvanel::shell::registry_test::Mixer>");
    EXPECT_EQ(type_name<int>(), "int");
}

TEST(StateRegistry, KeepsOneObjectPerTypeInRegistrationOrder) {
    StateRegistry registry;
    auto mixer = std::make_shared<Mixer>();
    EXPECT_TRUE(registry.manage(mixer));
    EXPECT_TRUE(registry.manage(std::make_shared<Engine>()));
    // A duplicate is reported by a false result, and the object passed in is not kept.
    EXPECT_FALSE(registry.manage(std::make_shared<Mixer>())) << "a second object of a type is refused";
    EXPECT_EQ(registry.shared<Mixer>(), mixer) << "the first one stays";
    // Writing through the returned reference shows in the test's own pointer, so both name one
    // object.
    registry.state<Mixer>().gain = 3;
    EXPECT_EQ(mixer->gain, 3);
    // find answers null for an absent type, where state ends the process.
    EXPECT_EQ(registry.find<Boxed<Engine>>(), nullptr);
    EXPECT_EQ(registry.registration_order(),
              (std::vector<std::string>{"korvanel::shell::registry_test::Mixer", "korvanel::shell::registry_test::Engine"}));
}

TEST(StateRegistry, ReleasesTheNewestFirst) {
    auto log = std::make_shared<DeathLog>();
    StateRegistry registry;
    // The test keeps no pointer to either object, so the registry holds the last reference and the
    // destructors run inside release_all.
    registry.manage(std::make_shared<First>(log));
    registry.manage(std::make_shared<Second>(log));
    registry.release_all();
    EXPECT_EQ(log->died, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(registry.size(), 0u);
}

TEST(StateRegistryDeathTest, ALookupBeforeRegistrationStopsNamingTheType) {
    StateRegistry registry;
    EXPECT_DEATH((void)registry.state<Engine>(),
                 "state\\(\\) called before manage\\(\\) for korvanel::shell::registry_test::Engine");
}

TEST(StateRegistryDeathTest, RegisteringATypeTwiceOnTheBuilderStops) {
    AppSettings settings;
    settings.folders = AppFolders{};
    AppBuilder builder(std::move(settings));
    // Stays outside EXPECT_DEATH so that only the second registration can be what stops the
    // process.
    builder.manage(std::make_shared<Engine>());
    // Unlike the registry, which returns false, the builder treats a duplicate as fatal.
    EXPECT_DEATH(builder.manage(std::make_shared<Engine>()),
                 "state for type 'korvanel::shell::registry_test::Engine' is already being managed");
}

} // namespace korvanel::shell::registry_test
