// A module loaded into a host meets the host's platform: one clock and one main queue per process.
#include "probe.h"

#include <dispatch/queue.h>
#include <foundation/clock.h>

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using Probe = ModuleProbe (*)(int *);

TEST(ModuleRuleTest, ModuleSharesTheHostsClockAndMainQueue) {
    testing_support::VirtualClockScope clock(platform::Date{700000000});
    void *module = ::dlopen(MODULE_RULE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto probe = reinterpret_cast<Probe>(::dlsym(module, "module_rule_probe"));
    ASSERT_NE(probe, nullptr) << ::dlerror();

    int ran = 0;
    ModuleProbe seen = probe(&ran);
    EXPECT_EQ(seen.mainQueue, platform::Queue::main().get());
    EXPECT_TRUE(seen.clockIsVirtual);
    EXPECT_EQ(seen.now, 700000000.0);

    // Time the host moves is the module's time; a block it queued runs on the host's main queue.
    platform::Clock::advance(platform::seconds(5));
    EXPECT_EQ(probe(&ran).now, 700000005.0);
    EXPECT_EQ(platform::Queue::runUntilIdle(), 2u);
    EXPECT_EQ(ran, 2);
    ::dlclose(module);
}

} // namespace
