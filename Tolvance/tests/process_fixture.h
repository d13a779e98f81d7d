// The service as the platform runs it: a device root on the shared virtual clock with the service's
// launcher configuration (from its bundle) and an entitlement table naming tolvance-check, the
// launcher started, the server stand-in in this process and tolvance-check run as a program.
#pragma once

#include "fixture.h"

#include <Tolvance/VKRTolvanceProtocol.h>

#include <testing/diagserver/child_process.h>
#include <testing/launcher.h>

#include <foundation/plist.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace tolvance_test {

using testing_diagserver::ChildProcess;

inline Value readHostPlist(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::plist::readValue(platform::Data(text.begin(), text.end()));
    return value.ok() ? std::move(value).value() : Value();
}

// How often a wait for the launcher's log reads it.
inline constexpr long kLogPasses = 200'000;

class ProcessTest : public TolvanceTest {
protected:
    void SetUp() override {
        TolvanceTest::SetUp();
        Value config = readHostPlist(bundle() + "/com.corvane.Tolvance.plist");
        ASSERT_TRUE(config.isDictionary()) << "no launcher configuration in " << bundle();
        config.set("program", testing_support::buildProgram("Tolvance"));
        launcher_.addService("com.corvane.Tolvance.plist", config);
        const Value shipped =
            readHostPlist(testing_support::buildProgram("tolvance-check") + ".bundle/Entitlements.plist");
        ASSERT_TRUE(shipped.isDictionary()) << "tolvance-check ships no entitlements";
        entitleCheck(shipped[Tolvance::kTolvanceClientEntitlement]);
        // The service's log reaches its file at every level.
        setPreference(kVKRLogLevelKey, Value(7));
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "launcher log:\n%s\nservice log:\n%s\n", launcher_.log().c_str(),
                         serviceLog().c_str());
        launcher_.stop();
        TolvanceTest::TearDown();
    }

    static std::string bundle() { return testing_support::buildProgram("Tolvance") + ".bundle"; }

    // tolvance-check's entry of the entitlement table (none: no entry).
    void entitleCheck(std::optional<Value> entitlement) {
        Value entitlements = Value::dictionary();
        if (entitlement)
            entitlements.set(Tolvance::kTolvanceClientEntitlement, *entitlement);
        const auto bytes = platform::plist::write(
            Value::dictionary({{testing_support::buildProgram("tolvance-check"), entitlements}}),
            platform::plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        env_.root().writeFile("/etc/xpc/entitlements.plist", std::string(bytes->begin(), bytes->end()));
        ::chmod(env_.root().hostPath("/etc/xpc/entitlements.plist").c_str(), 0644);
    }

    static std::unique_ptr<ChildProcess> startCheck() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{testing_support::buildProgram("tolvance-check")});
    }
    // tolvance-check to its end: its lines and exit status.
    static std::pair<std::vector<std::string>, int> check() { return startCheck()->finish(); }

    std::string serviceLog() {
        return env_.root().readFile(std::string(Helmkit::kLogFolder) + "/" + kVKRLogName + ".log");
    }
    // The pid of the service's last start, or 0.
    pid_t servicePid() const { return launcher_.child("Tolvance"); }
    // The launcher's line about the end of `pid`, once there is one (bounded by passes).
    std::string endOf(pid_t pid) const {
        const std::string marker =
            std::string(Tolvance::kTolvanceServiceName) + " (pid " + std::to_string(pid) + ") ";
        std::string line;
        eventually(
            [&] {
                const std::string log = launcher_.log();
                const size_t at = log.find(marker);
                if (at == std::string::npos)
                    return false;
                line = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
                return true;
            },
            kLogPasses);
        return line;
    }

    testing_support::Launcher launcher_{env_.root()};
};

} // namespace tolvance_test
