// zqk-demo: the transfer agent's road in a temporary device root (or the one DEVICE_ROOT names), on
// the real clock: the stream module, the agent's launcher configuration and entitlements, the
// media-transfer stand-in and the launcher, then an encrypted 1 MiB upload and its download through
// the client tool, a file the paired wrist device (a second root running `wrist-peer`) has the
// relay upload, and the agent's idle exit. Prints every step and answers 0 when each gave what it
// should. Keys are shown by their size only.
#include "wrist.h"

#include <ProcessKit/process.h>

#include <ZQKTransferAgent/constants.h>

#include <Varnisk/varnisk.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

const fs::path &buildFolder() {
    // Two steps up from the running program, so <build>/bin/zqk-demo gives <build>. Found once and
    // kept for the life of the process.
    static const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return folder;
}
std::string program(const std::string &name) { return (buildFolder() / "bin" / name).string(); }

// Takes a host path, not a device path. A file that cannot be opened reads as empty text, which
// lets the log polls start before the log exists.
std::string readHost(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns false so that a caller can report and leave in one statement.
bool fail(const std::string &why) {
    std::printf("zqk-demo: %s\n", why.c_str());
    return false;
}

// The client tool to its end; its "<key> <value>" lines, its progress lines counted.
struct Reply {
    // Stays -1 when the pipe or the spawn fails or the tool dies by a signal, so such a run cannot
    // pass for exit status 0.
    int status = -1;
    std::chrono::steady_clock::time_point arrived; // when its first reply line came
    std::map<std::string, std::string> values;
    size_t progress = 0;
};

Reply runClient(std::vector<std::string> args) {
    args.insert(args.begin(), program("zqk-transfer"));
    int pipes[2];
    Reply reply;
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        return reply;
    // Both output streams go into one pipe. The parent closes its own write end right after this,
    // because the read loop would never see the end while that copy stayed open.
    pid_t pid = process_kit::spawnWith(device::root(), args, {-1, pipes[1], pipes[1]});
    ::close(pipes[1]);
    std::string text;
    char buffer[4096];
    bool replied = false;
    for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
        // The tool prints the reply the moment it has it; progress lines come before.
        const size_t lastLine = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
        // Looks at the last line received; searching from size - 2 skips its own newline. For
        // "progress 1 2\nsuccess true\n" (26 characters) the search finds the newline at 12, and
        // the text from 13 is not a progress line, so the reply's time is taken now.
        if (!replied && text.compare(lastLine == std::string::npos ? 0 : lastLine + 1, 9, "progress ") != 0) {
            replied = true;
            reply.arrived = std::chrono::steady_clock::now();
        }
    }
    ::close(pipes[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        reply.status = WEXITSTATUS(status);
    size_t start = 0;
    // Only lines closed by a newline are read; a trailing fragment is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.rfind("progress ", 0) == 0) {
            // The count rises for every progress line, but only the first three and those with the
            // full 1048576 bytes are printed.
            if (++reply.progress <= 3 || line.find(" 1048576 ") != std::string::npos)
                std::printf("  %s\n", line.c_str());
            continue;
        }
        // A line without a space becomes a key with an empty value, since substr up to npos takes
        // the whole line.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space),
                          value = space == std::string::npos ? "" : line.substr(space + 1);
        reply.values[key] = value;
        // The key is text with two characters to a byte, so 64 characters would print as "<32
        // bytes>". The map still holds the full value, which the download needs.
        const bool secret = key == zqkagent::kEncryptionKeyKey;
        std::printf("  reply %s %s\n", key.c_str(),
                    secret ? ("<" + std::to_string(value.size() / 2) + " bytes>").c_str() : value.c_str());
    }
    std::fflush(stdout);
    return reply;
}

std::string launcherLog() { return readHost(*device::hostPath("/var/log/xpclaunch.log")); }

// Reads the whole log every 20 ms. The text is looked for before the deadline is tested, so a line
// already there is found at once.
bool waitForLog(const std::string &text, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (launcherLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lays out what the launcher needs before it starts. Sources are read from the build folder by
// host path, while the files functions write to device paths.
bool install() {
    if (auto laidOut = device::prepareLayout(); !laidOut.ok())
        return fail(laidOut.error().localizedDescription());
    // A root named by DEVICE_ROOT may have its own accounts, so an existing file is kept.
    if (!files::readFile("/etc/passwd").ok())
        (void)files::writeAtomically("/etc/passwd",
                                     std::string_view("root:*:0:0:System Administrator:/var/root:/bin/sh\n"
                                                      "mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n"));
    (void)files::createFolder("/var/mobile/Media");
    (void)files::createFolder("/var/log");
    const std::string module = readHost(buildFolder() / "lib" / "VarniskStreams.so");
    (void)files::createFolder("/System/Library/PrivateFrameworks/Varnisk.framework");
    // An empty module means it could not be read from the build, and must not be installed.
    if (module.empty() || !files::writeAtomically(kVarniskModulePath, std::string_view(module), 0644).ok())
        return fail("cannot install the stream module");
    const std::string bundle = program("ZQKTransferAgent") + ".bundle/";
    const std::string configText =
        readHost(bundle + "com.corvane.zqktransferservices.ZQKTransferAgent.plist");
    const std::string entitlementsText = readHost(bundle + "ZQKTransferAgent.entitlements");
    auto config = plist::readValue(Data(configText.begin(), configText.end()));
    auto entitlements = plist::readValue(Data(entitlementsText.begin(), entitlementsText.end()));
    if (!config.ok() || !entitlements.ok())
        return fail("no launcher configuration in " + bundle);
    // Points the configuration at this build's agent. The entitlement table below is keyed by the
    // same path.
    config->set("program", program("ZQKTransferAgent"));
    // The client tool gets the boolean the agent asks of each peer; without it the connection
    // would be refused.
    Value table = Value::dictionary(
        {{program("ZQKTransferAgent"), *entitlements},
         {program("zqk-transfer"), Value::dictionary({{zqkagent::kClientEntitlement, true}})}});
    (void)files::createFolder("/etc/xpc/services");
    return files::writeAtomically("/etc/xpc/services/com.corvane.zqktransferservices.ZQKTransferAgent.plist",
                                  *plist::write(*config, plist::Format::XML), 0644)
               .ok() &&
           files::writeAtomically("/etc/xpc/entitlements.plist", *plist::write(table, plist::Format::XML),
                                  0644)
               .ok();
}

// Runs the steps in order, each resting on the one before, and stops at the first that fails.
bool road(zqkdemo::Wrist &wrist) {
    // 1 MiB of a photo's worth of bytes.
    std::string photo(size_t(1) << 20, '\0');
    // The product alone repeats every 256 bytes. The shifted part changes every 512, so byte 0 is
    // 0 but byte 512 is 1, and misplaced blocks show up in the comparison.
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>((i * 131) ^ (i >> 9));
    if (!files::writeAtomically("/var/mobile/Media/photo.jpg", std::string_view(photo)).ok())
        return fail("cannot write the photo");
    std::printf("zqk-transfer upload --encrypt /var/mobile/Media/photo.jpg\n");
    Reply up = runClient({"upload", "/var/mobile/Media/photo.jpg", "--encrypt", "--id", "demo-1"});
    // A key missing from the reply reads as empty text here, so it counts as a failure.
    if (up.status != 0 || up.values["success"] != "true")
        return fail("the upload failed");
    std::printf("zqk-transfer download --key <key> to /var/mobile/Media/received.jpg\n");
    // The signature, owner, URL, size and key all come from the upload's reply.
    Reply down = runClient({"download", "--to", "/var/mobile/Media/received.jpg", "--signature",
                            up.values["signature"], "--owner", up.values["ownerID"], "--url",
                            up.values["requestURLString"], "--size", up.values["fileSize"], "--key",
                            up.values["encryptionKey"], "--id", "demo-2"});
    auto replied = down.arrived;
    if (down.status != 0 || down.values["success"] != "true")
        return fail("the download failed");
    // Reads the path the reply names, not the one asked for, and compares it with the bytes still
    // in memory.
    auto received = files::readFile(down.values["path"]);
    if (!received.ok() || std::string(received->begin(), received->end()) != photo)
        return fail("bytes differ");
    std::printf("bytes equal\n");

    std::printf("wrist-peer sends the relay command 1 for wrist.log (65536 bytes)\n");
    const Value answer = wrist.relay(Value::dictionary({{"command", 1},
                                                        {"file-data", Value(Data(size_t(1) << 16, 'w'))},
                                                        {"file-name", "wrist.log"},
                                                        {"transfer-ID", "demo-wrist-1"}}));
    // Replaces the download's time, because the relayed upload is now the last transfer and the
    // idle time runs from it.
    replied = std::chrono::steady_clock::now();
    if (!answer.isDictionary())
        return fail("the relay did not answer the wrist");
    std::printf("  relay reply command %lld\n",
                static_cast<long long>(answer["command"].asInt64().value_or(0)));
    std::printf("  relay reply success %s\n", answer["success"].asBool().value_or(false) ? "true" : "false");
    for (const char *key : {"transfer-ID", "owner-id", "url-string-key"})
        std::printf("  relay reply %s %s\n", key, answer[key].textOr().c_str());
    // Command 2 is the response to command 1. Both values are optionals, so a missing one is
    // unequal and fails.
    if (answer["command"].asInt64() != 2 || answer["success"].asBool() != true)
        return fail("the relayed upload failed");

    // The idle time is the agent's own: from its last reply to its word that it exits.
    const std::string systemLog = *device::hostPath("/var/log/system.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time is not reported here; the launcher's log decides below whether the agent
    // really ended.
    while (readHost(systemLog).find("Idle exiting, we're done here") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Accurate to about one 20 ms poll, which the rounding to whole seconds hides. With kIdleDelay
    // of 10 s it should print about 10.
    const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
    if (!waitForLog("ZQKTransferAgent (pid", std::chrono::seconds(60)) ||
        launcherLog().find(") exited with status 0") == std::string::npos)
        return fail("the agent did not exit 0");
    std::printf("ZQKTransferAgent exited 0 after %.0f s idle\n", idle);
    return true;
}

} // namespace

int main() {
    const char *given = std::getenv("DEVICE_ROOT");
    // An empty DEVICE_ROOT counts as unset.
    std::string root = given && *given ? given : "";
    bool own = root.empty();
    if (own) {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char folder[] = "/tmp/zqk-demo-XXXXXX";
        if (!::mkdtemp(folder))
            return 1;
        root = folder;
        ::setenv("DEVICE_ROOT", root.c_str(), 1);
    }
    ::unsetenv("DEVICE_CLOCK"); // the demo runs on the real clock
    std::printf("zqk-demo: device root %s\n", root.c_str());
    if (!install())
        return 1;
    // Pairing comes before the launcher starts; linking has to wait until the launcher is ready.
    zqkdemo::Wrist wrist;
    if (!wrist.pair(root))
        return 1;

    int standinInput[2], standinOutput[2];
    if (::pipe2(standinInput, O_CLOEXEC) != 0 || ::pipe2(standinOutput, O_CLOEXEC) != 0)
        return 1;
    pid_t standin =
        process_kit::spawnWith(root, {program("blocvault-standin")}, {standinInput[0], standinOutput[1], -1});
    ::close(standinInput[0]);
    ::close(standinOutput[1]);
    std::string ready;
    for (char c; ::read(standinOutput[0], &c, 1) == 1 && c != '\n';)
        ready.push_back(c);
    std::printf("blocvault-standin %s\n", ready.c_str());

    // Truncating matters in a root that is used again: an old "ready" line would end the wait
    // before the new launcher is up.
    const int log = ::open(device::hostPath("/var/log/xpclaunch.log")->c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t launcher = process_kit::spawnWith(root, {program("xpclaunch")}, {-1, -1, log});
    ::close(log);
    // From here a failure only clears ok instead of returning, so the processes below are still
    // stopped and collected.
    bool ok = standin > 0 && ready.rfind("ready ", 0) == 0 && launcher > 0;
    if (ok && (ok = waitForLog("ready", std::chrono::seconds(30))))
        std::printf("xpclaunch ready\n");
    if (ok && (ok = wrist.link()))
        std::printf("the wrist device is linked\n");
    ok = ok && road(wrist);

    process_kit::stop(launcher);
    ::close(standinInput[1]); // the stand-in serves until its input ends
    if (standin > 0)
        ::waitpid(standin, nullptr, 0);
    ::close(standinOutput[0]);
    // Only a folder made by this run is removed, and only after success; a failed run leaves its
    // logs to be read.
    if (own && ok)
        fs::remove_all(root);
    return ok ? 0 : 1;
}
