// Either end killed at seeded points of a 50-file job, then asked again: every log is on the phone
// or still on the wrist, and every copy on the phone is the wrist's log byte for byte.
#include "process_fixture.h"

#include <atomic>
#include <csignal>
#include <regex>

using namespace ferrimond_process_test;

namespace {

class KillTest : public ProcessTest {
protected:
    // The pid of the device's running Ferrimond, from the launcher's last start line.
    pid_t ferrimondPid(Device device) {
        const std::string log = devices_.launcherLog(device);
        static const std::regex started("started Ferrimond as pid ([0-9]+)");
        pid_t pid = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), started); it != std::sregex_iterator();
             ++it)
            pid = static_cast<pid_t>(std::stoi((*it)[1]));
        const std::string ended = "Ferrimond (pid " + std::to_string(pid) + ")";
        return pid > 0 && log.find(ended) == std::string::npos ? pid : 0;
    }
    size_t onPhone() {
        size_t n = 0;
        const std::string folder = host(Device::Phone, kPhoneDeviceFolder);
        if (std::filesystem::exists(folder))
            for (const auto &entry : std::filesystem::directory_iterator(folder))
                n += entry.path().extension() == ".ips";
        return n;
    }
    static std::string content(int i) {
        return ferrimond_test::kHangLine + "\nlog " + std::to_string(i) + " " +
               std::string(2000 + 37 * i, 'a' + i % 26);
    }
    static std::string name(int i) { return "log" + std::to_string(i) + ".ips"; }
};

TEST_F(KillTest, NoLogIsLostOrChangedWhenEitherEndIsKilled) {
    constexpr int kLogs = 50;
    devices_.entitle(Device::Phone, Value::dictionary({{ferrimond::kClientEntitlement, true}}));
    for (int i = 0; i < kLogs; ++i)
        devices_.root(Device::Wrist).writeFile(kCrashFolder + "/" + name(i), content(i));
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;

    // Seeded points: after this many logs reached the phone, kill this end.
    const std::pair<size_t, Device> kills[] = {
        {3, Device::Wrist}, {11, Device::Phone}, {24, Device::Wrist}, {37, Device::Phone}};
    for (const auto &[count, device] : kills) {
        auto status = requestTransfer(10);
        waitFor([&, count = count] { return onPhone() >= count || *status != -1; }, 1000000);
        if (pid_t pid = ferrimondPid(device); pid > 0)
            ::kill(pid, SIGKILL);
        waitFor([&] { return *status != -1; }, 200000);
        client_.reset();
        // The launcher has seen the end before the next request starts the end again.
        waitFor([&, device = device] { return ferrimondPid(device) == 0; }, 400000);
    }
    // A last request lets what is left go.
    auto status = requestTransfer(10);
    waitFor([&] { return *status != -1; });

    size_t phoneCopies = 0;
    for (int i = 0; i < kLogs; ++i) {
        SCOPED_TRACE(name(i));
        const bool phone = existsOn(Device::Phone, kPhoneDeviceFolder + "/" + name(i));
        const bool wrist = existsOn(Device::Wrist, kCrashFolder + "/" + name(i));
        EXPECT_TRUE(phone || wrist);
        if (phone) {
            ++phoneCopies;
            EXPECT_EQ(readHost(host(Device::Phone, kPhoneDeviceFolder + "/" + name(i))), content(i));
        }
    }
    // What the kills leave in flight waits out its day on the wrist; the rest has gone over.
    EXPECT_GT(phoneCopies, 0u);
    // The kills happened.
    size_t killed = 0;
    for (Device d : {Device::Phone, Device::Wrist})
        for (size_t at = devices_.launcherLog(d).find("was killed by signal 9"); at != std::string::npos;
             at = devices_.launcherLog(d).find("was killed by signal 9", at + 1))
            ++killed;
    EXPECT_GE(killed, 2u);
    // Nothing was stored beside a log as a second copy of another.
    EXPECT_EQ(onPhone(), phoneCopies);
}

} // namespace
