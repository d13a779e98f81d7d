// StoreFixture: the data layer's test environment (EnvironmentTest) with a feedback store in the
// device root and a main-queue context on it, for tests of the data model and of what imports into
// it.
#pragma once

#include <PlumoraData/model.h>
#include <PlumoraData/testing/environment_test.h>

#include <Stratyx/context.h>

#include <memory>
#include <string>

namespace plr_test {

class StoreFixture : public EnvironmentTest {
protected:
    using EnvironmentTest::EnvironmentTest;
    void SetUp() override {
        storePath = root().path() + "/Feedback.sqlite";
        auto opened = PLRFeedbackModel::openStore(storePath);
        ASSERT_TRUE(opened.ok()) << opened.error().description();
        coordinator = *opened;
        context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
    void TearDown() override {
        context.reset();
        coordinator.reset();
    }

    std::string storePath;
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Stratyx::ManagedObjectContext> context;
};

} // namespace plr_test
