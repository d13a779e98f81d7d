// A fresh device root with a feedback store and a main-queue context, for the data model's tests.
#pragma once

#include <PlumoraData/model.h>

#include <Stratyx/context.h>
#include <testing/temp_device_root.h>

#include <foundation/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace plr_test {

inline platform::Value readFixture(const std::string &name) {
    std::ifstream in(std::string(PLUMORA_DATA_FIXTURES) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::json::read(text);
    EXPECT_TRUE(value.ok()) << name;
    return value.ok() ? *value : platform::Value();
}

inline platform::Value parse(std::string_view text) {
    auto value = platform::json::read(text, platform::json::ReadOptions{.allowFragments = true});
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : platform::Value();
}

class StoreFixture : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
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
        TempDeviceRootFixture::TearDown();
    }

    std::string storePath;
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Stratyx::ManagedObjectContext> context;
};

} // namespace plr_test
