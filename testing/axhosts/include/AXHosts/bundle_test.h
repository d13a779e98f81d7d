// The fixture of a bundle's tests: the bundle linked in (its strings and info from the build's lib/),
// its host skeleton built from the bundle's own declarations, a host builder and the bundle's host
// fixture over them, then the pass; in en_US and UTC. For tests only (it includes GoogleTest and
// the runtime's seams).
//
// Invariants: the host fixture is made after the skeleton's declarations are known and before the
// pass, so what it adds to the host classes is there when the categories install over them.
#pragma once

#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/testing.h>
#include <axrt/validation.h>

#include <Panelry/accessibility.h>
#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace axhosts {

// HostFixture(HostBuilder &, const HostSkeleton &, const SkeletonVariant &broken).
template <typename HostFixture> class BundleHostTest : public ::testing::Test {
protected:
    BundleHostTest(std::string bundle, axrt::BundleEntry entry) : name_(std::move(bundle)), entry_(entry) {}
    void SetUp() override {
        ::setenv("DEVICE_LOCALE", "en_US", 1);
        ::setenv("TZ", "UTC", 1);
        load();
    }
    void TearDown() override {
        ::unsetenv("DEVICE_LOCALE");
        ::unsetenv("TZ");
    }
    void load(const SkeletonVariant &broken = {}) {
        auto loaded = axrt::loadLinkedAccessibilityBundle(name_, entry_, axrt::Initialize::Later);
        ASSERT_TRUE(loaded.ok()) << loaded.error().description();
        bundle_ = *loaded;
        skeleton_ = HostSkeleton::fromRegisteredCategories();
        builder_.emplace();
        fixture_.emplace(*builder_, *skeleton_, broken);
        axrt::initializeAccessibilityBundle(bundle_);
        Panelry::clearAccessibilityPosts();
    }
    // A fresh process whose host lacks the member (a declaration text of the skeleton).
    void reloadDropping(const std::string &member) {
        fixture_.reset();
        builder_.reset();
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
        SkeletonVariant broken;
        broken.dropped = {member};
        load(broken);
    }
    const axrt::PassReport &report() { return axrt::ValidationManager::sharedInstance().reports().back(); }
    // The last pass failed on that declaration alone (declared by one category or by several).
    void expectFailureNaming(const std::string &member) {
        EXPECT_FALSE(report().checksPassed);
        EXPECT_FALSE(report().failures.empty()) << report().text();
        for (const axrt::FailedDeclaration &failure : report().failures)
            EXPECT_EQ(failure.declaration, member) << report().text();
    }

    testing_support::DeviceEnvironment env_;
    std::string name_;
    axrt::BundleEntry entry_;
    axrt::LoadedBundle bundle_;
    std::optional<HostSkeleton> skeleton_;
    std::optional<HostBuilder> builder_;
    std::optional<HostFixture> fixture_;
};

} // namespace axhosts
