// motravia-demo (what `make motravia-demo` runs): a fresh device root (mktemp -d) with its launcher,
// gantreyd and motraviad. A wireless car is attached while the phone is locked and nobody is asked;
// at the first unlock the alert and the lock-screen bulletin appear; the alert is accepted from
// another process (devicectl), which stores the car's keychain item and "pairings" entry; the car's
// Wi-Fi credentials are handed over, which saves its tagged network and posts the in-car
// notification; its Bluetooth address connects it; a language change ends the
// daemon. Every step is printed; the exit status is 0 when each came out as it should.
//
//   motravia-demo [--keep]
#include <Motravia/service.h>
#include <ProcessKit/run.h>

#include <bluetooth/devices.h>
#include <hardware/simulator.h>
#include <wifi/known_networks.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <security/keychain.h>
#include <xpc/notify.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::Value;

namespace {

// The same address is given at the attach, listed as a paired device and then connected; the three
// must agree for the connection to lead back to this car.
constexpr const char *kAddress = "00:AA:BB:CC:DD:EE";
// Both motraviad and this demo are entitled to this keychain group below, which lets the demo look
// up what the daemon stored.
constexpr const char *kPairingsGroup = "com.corvane.motrel.pairings";

using process_kit::program;

// A device path that cannot be mapped gives "".
std::string host(const std::string &devicePath) { return platform::device::hostPath(devicePath).valueOr(""); }

using process_kit::readAll;

// Runs a program of this build in the root (this process's environment holds DEVICE_ROOT) to its
// end; its output ("" when it could not run).
std::string run(const std::vector<std::string> &command) {
    // The program's exit status is not looked at, so callers judge by the text it printed or by
    // the state it left behind.
    const char *root = std::getenv("DEVICE_ROOT");
    std::string output;
    process_kit::run(root ? root : "", process_kit::inBuild(command), output);
    return output;
}

bool waitFor(const std::function<bool()> &done) {
    // The condition is asked again until it holds or the time is up, so it has to look afresh on
    // each call: the ones used here reread a log or a plist, run devicectl or load the counter.
    return process_kit::waitUntil(done, process_kit::Waiting::Real, platform::seconds(30),
                                  std::chrono::milliseconds(20));
}

// The whole log is read each time, so a text waited for must be one that no earlier step has
// already written.
std::string systemLog() { return readAll(host("/var/log/system.log")); }
std::string launcherLog() { return readAll(host("/var/log/xpclaunch.log")); }

int failures = 0;
// A failed check is counted and the run goes on, so one run shows every step; main turns the count
// into the exit status.
void check(bool ok, const std::string &what) {
    std::printf("  %s %s\n", ok ? "ok:" : "FAILED:", what.c_str());
    if (!ok)
        ++failures;
}
void step(const std::string &title) { std::printf("\n== %s\n", title.c_str()); }
void show(const std::string &output) {
    std::string text = output;
    // Trailing newlines are dropped so that no empty "|" line ends the block: "a\nb\n" prints as
    // two prefixed lines.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::printf("  | %s\n", std::regex_replace(text, std::regex("\n"), "\n  | ").c_str());
}

// Takes the number of the first alert listed, so "alert 12 " gives "12". The empty string means
// that no alert is up, which the callers use as a yes-or-no answer.
std::string alertID() {
    std::smatch m;
    std::string out = run({"devicectl", "alerts"});
    return std::regex_search(out, m, std::regex("alert ([0-9]+) ")) ? std::string(m[1]) : std::string();
}

bool bulletinUp() {
    // An unreadable plist and an empty "bulletins" list both count as no bulletin, so the same
    // test serves to wait for its appearance and, negated, for its withdrawal.
    auto board =
        platform::plist::readValue(platform::files::readFile("/var/db/pinwell/lockscreen.plist").valueOr({}));
    return board.ok() && (*board)["bulletins"].size() > 0;
}

bool writePlist(const std::string &devicePath, const Value &value) {
    auto xml = platform::plist::writeXML(value);
    return xml.ok() && platform::files::writeAtomically(devicePath, *xml).ok();
}

} // namespace

int main(int argc, char **argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // root's path, which DEVICE_ROOT hands to run() and the device file calls.
    char temp[] = "/tmp/motravia-demo-XXXXXX";
    if (!::mkdtemp(temp)) {
        std::perror("motravia-demo: mkdtemp");
        return 1;
    }
    ::setenv("DEVICE_ROOT", temp, 1);
    std::printf("motravia-demo: device root %s\n", temp);

    step("install gantreyd and motraviad under xpclaunch");
    platform::Result<Value> config = Value();
    {
        // The configuration is found from the running program's own path: /b/bin/motravia-demo
        // leads to /b/etc/motraviad/motraviad.plist.
        std::ifstream in(std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                             "etc/motraviad/motraviad.plist",
                         std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        config = platform::plist::readValue(platform::Data(text.begin(), text.end()));
    }
    if (!config.ok()) {
        std::fprintf(stderr, "motravia-demo: no motraviad launcher configuration in this build\n");
        return 1;
    }
    // The path put in here is also the key of motraviad's entry in the entitlements below; the two
    // have to stay the same string.
    config->set("program", program("motraviad"));
    const Value group = Value::array({kPairingsGroup});
    // The chain stops at the first failure, and the folders come before the files written into
    // them. Entitlements are keyed by program path; the demo lists itself too, for its own
    // keychain queries.
    bool installed =
        platform::files::createFolder("/etc/xpc/services").ok() &&
        platform::files::createFolder("/var/log").ok() && platform::files::createFolder("/tmp").ok() &&
        writePlist("/etc/xpc/services/motraviad.plist", *config) &&
        writePlist("/etc/xpc/services/gantreyd.plist",
                   Value::dictionary({{"name", "gantreyd"},
                                      {"program", program("gantreyd")},
                                      {"services", Value::array({"com.corvane.gantreyd"})},
                                      {"socketMode", "0666"}})) &&
        writePlist(
            "/etc/xpc/entitlements.plist",
            Value::dictionary(
                {{program("motraviad"), Value::dictionary({{"keychain-access-groups", group}})},
                 {program("devicectl"), Value::dictionary({{"com.corvane.gantreyd.control", true}})},
                 {program("motraviactl"), Value::dictionary({{Motravia::kMVKMotraviaEntitlement, true}})},
                 {std::filesystem::read_symlink("/proc/self/exe").string(),
                  Value::dictionary({{"keychain-access-groups", group}})}}));
    ::chmod(host("/etc/xpc/entitlements.plist").c_str(), 0644);
    // The mode set just above leaves the entitlements writable by their owner only, which the
    // launcher requires before it reads them.
    check(installed, "configurations and entitlements written");
    // Started only now, so that the configurations and entitlements are in place when it comes up.
    pid_t launcher = process_kit::startLauncher(temp, host("/var/log/xpclaunch.log"));
    check(launcher > 0, "xpclaunch listens");

    // Atomic because the handler adds to it from its own queue while main reads it. The handler
    // holds it by reference, so the registration is cancelled before main returns.
    std::atomic<int> inCarPosts{0};
    int token = -1;
    // Registered ahead of the credentials and connect steps, since a post made before this would
    // not be counted.
    platform::xpc::notify::registerDispatch(Motravia::kMVKInCarNotification, &token,
                                            platform::Queue::serial("in-car"), [&](int) { ++inCarPosts; });

    step("a wireless car attached while the phone is locked");
    show(run({"motraviactl", "attach", "--serial", "0a0b0c", "--id", "7", "--name", "Roadster", "--wireless",
              "--bt", kAddress}));
    // This wait also orders the next check: once the daemon has logged that it is waiting, the
    // absence of an alert says something about the lock and not merely that the daemon has yet to
    // start.
    check(waitFor([] { return systemLog().find("waiting for first unlock") != std::string::npos; }),
          "motraviad started by the attach and waits for the first unlock");
    check(alertID().empty(), "no alert before the first unlock");

    step("first unlock");
    show(run({"devicectl", "unlock"}));
    check(waitFor([] { return !alertID().empty(); }), "the approval alert is up");
    show(run({"devicectl", "alerts"}));
    check(waitFor(bulletinUp), "the lock-screen bulletin is up");

    step("the alert accepted from another process");
    // The identifier is asked for again right here, so the answer goes to the alert that is up
    // now.
    show(run({"devicectl", "answer", alertID(), "default"}));
    check(waitFor([] { return systemLog().find("Saved vehicle ") != std::string::npos; }),
          "the car was saved");
    check(waitFor([] { return !bulletinUp(); }), "the bulletin is withdrawn");
    namespace kc = platform::security::keychain;
    // All matches are requested so that a duplicate shows: with two items, as with none, the
    // account stays empty and the check below fails.
    Value items;
    kc::copyMatching(Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                                        {kc::kAttrAccessGroup, kPairingsGroup},
                                        {kc::kAttrService, "motrel-pairing"},
                                        {kc::kReturnAttributes, true},
                                        {kc::kMatchLimit, kc::kMatchLimitAll}}),
                     &items);
    std::string account = items.size() == 1 ? items.at(0)[kc::kAttrAccount].textOr() : "";
    // Points into `items`, which must stay unchanged while it is used.
    const platform::Data *generic = items.size() == 1 ? items.at(0)[kc::kAttrGeneric].asData() : nullptr;
    check(!account.empty() && generic && *generic == platform::Data{0, 0, 0, 2},
          "keychain item " + account + " with pairing status 00 00 00 02");
    // The preferences entry is looked up under the keychain item's account, which ties the two
    // stores to the same car.
    auto pairings = platform::plist::readValue(
        platform::files::readFile("/Library/Preferences/com.corvane.motravia.notmigrated.plist").valueOr({}));
    check(pairings.ok() && (*pairings)["pairings"].contains(account),
          "\"pairings\" entry " + (pairings.ok() ? (*pairings)["pairings"][account].description() : ""));
    show(run({"motraviactl", "list"}));

    step("the car's Wi-Fi credentials");
    // "7" is the identifier given to the car at the attach.
    std::string saved = run({"motraviactl", "credentials", "7", "RoadsterNet", "demo-password", "2", "6"});
    show(saved);
    std::smatch uuid;
    // A UUID is 36 characters long, 32 hex digits and 4 hyphens. The match refers into `saved` and
    // does not copy it, so `saved` must stay alive and unchanged through the connect step, which
    // reads uuid[1] again.
    check(std::regex_search(saved, uuid, std::regex("^true ([0-9A-Fa-f-]{36})")),
          "saved, with the car's Wi-Fi UUID");
    std::string tagged;
    const Value known =
        platform::plist::readValue(platform::files::readFile(wifi::kKnownNetworksFile).valueOr({}))
            .valueOr(Value());
    // Without a match uuid[1] would be an empty string, which a network with no tag could equal;
    // hence the test for an empty `uuid` first. If no network carries the UUID, `tagged` stays
    // empty and the check fails.
    if (const Value::Array *networks = known["networks"].asArray())
        for (const Value &network : *networks)
            if (!uuid.empty() && network["MOTREL_UUID"].textOr() == uuid[1].str())
                tagged = network[wifi::kNetworkName].textOr();
    check(!uuid.empty() && tagged == "RoadsterNet", "known network \"" + tagged + "\" tagged with the UUID");
    // Only attributes are requested, not the password itself. No match limit is given, so the
    // result is a single item, read directly and not through at(0).
    Value password;
    kc::copyMatching(Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                                        {kc::kAttrAccessGroup, kPairingsGroup},
                                        {kc::kAttrService, wifi::kPasswordService},
                                        {kc::kReturnAttributes, true}}),
                     &password);
    check(password[kc::kAttrAccessible].textOr() == kc::kAccessibleAfterFirstUnlockThisDeviceOnly,
          "its password in the keychain, on this device only");
    check(waitFor([&] { return inCarPosts.load() >= 1; }), "\"com.corvane.motrel.in-car\" posted");

    step("its Bluetooth address connected");
    // These files stand for the radio and its paired devices, and have to be written before the
    // connect below. The services value is the single bit 1 << 18, or 262144.
    check(platform::files::createFolder("/var/db/hardware").ok() &&
              writePlist(hardware::kDevicePath, Value::dictionary({{"bluetooth", Value::dictionary()}})) &&
              platform::files::createFolder("/var/db/bluetooth").ok() &&
              writePlist(bluetooth::kPairedDevicesFile,
                         Value::dictionary(
                             {{"devices",
                               Value::array({Value::dictionary(
                                   {{"address", kAddress}, {"services", 1 << 18}, {"connected", true}})})}})),
          "the radio lists the car with the in-car service");
    std::string connected = run({"motraviactl", "connect", kAddress});
    show(connected);
    // rfind from position 0 tests for a prefix: the answer must begin with "true " and the very
    // UUID that the credentials step returned.
    check(!uuid.empty() && connected.rfind("true " + uuid[1].str(), 0) == 0,
          "in car, with the car's Wi-Fi UUID");
    // The counter is never reset, so 2 is the total including the post for the credentials.
    check(waitFor([&] { return inCarPosts.load() >= 2; }), "\"com.corvane.motrel.in-car\" posted again");
    std::string inCar = run({"motraviactl", "in-car"});
    show(inCar);
    check(inCar.rfind("true", 0) == 0, "a car is connected over Bluetooth");

    step("language change");
    show(run({"xpcctl", "post", "com.corvane.language.changed"}));
    // The launcher is the daemon's parent, so the exit status is read from its log and not waited
    // for here.
    check(waitFor([] { return launcherLog().find("exited with status 0") != std::string::npos; }),
          "motraviad exited with status 0");

    // The order matters: the handler is cancelled while its counter still exists, and the launcher
    // is ended and reaped before the root it runs in is deleted.
    platform::xpc::notify::cancel(token);
    process_kit::stop(launcher);
    if (!keep)
        std::filesystem::remove_all(temp);
    std::printf("\nmotravia-demo: %s\n", failures ? "FAILED" : "every step as expected");
    // Any failed check makes this 1, which the demo's test looks at.
    return failures ? 1 : 0;
}
