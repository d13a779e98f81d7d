// ScreenTest: a test of the application's screens on its test environment, held as the fixture's
// first member: a fresh device root, the clock (real unless the fixture asks for virtual time) and a
// log capture; when the test ends every registered seam is reset, the toolkit's (Panelry_testing)
// and the data layer's (PlumoraData_testing) among them.
#pragma once

#include <PlumoraData/testing/environment_test.h>

#include <Panelry/testing.h>

namespace plr_ui_test {

class ScreenTest : public plr_test::EnvironmentTest {
protected:
    using EnvironmentTest::EnvironmentTest;
};

} // namespace plr_ui_test
