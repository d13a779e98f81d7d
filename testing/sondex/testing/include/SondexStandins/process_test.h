// The fixture of the extension programs' process tests: a device environment on virtual time, the
// programs of this build installed with their stand-ins (this test program as their host), and the
// root's launcher, which starts each program when the test first calls it.
#pragma once

#include <SondexStandins/host_calls.h>
#include <SondexStandins/installer.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondex_testing {

class ExtensionProcessTest : public ::testing::Test {
protected:
    // Every wait of a program ends (none is longer than 120 s), so each one ends its request and
    // leaves when the launcher asks, also after a test that failed in the middle of one.
    void TearDown() override;
    // Installs the given programs (all without any) and starts the launcher.
    void startPrograms(sondex_standins::Installation installation);
    void startProgramsNamed(const std::vector<std::string> &programs) {
        sondex_standins::Installation installation;
        installation.extensions = programs;
        startPrograms(std::move(installation));
    }
    // The names of the items, in order.
    static std::vector<std::string> names(const std::vector<SDQAttachmentItemRef> &items);

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    testing_support::Launcher launcher_{env_.root()};
};

} // namespace sondex_testing

namespace sondex_testing {

// Writes a device file and gives it the modification date `modified` (a test's virtual date).
void writeDatedFile(const std::string &devicePath, const std::string &contents, platform::Date modified);

} // namespace sondex_testing
