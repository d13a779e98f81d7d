// The data layer's own test helpers: the feedback store fixture (PlumoraData_testing) and the JSON
// of tests/fixtures.
#pragma once

#include <PlumoraData/testing/store_fixture.h>

#include <foundation/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

} // namespace plr_test
