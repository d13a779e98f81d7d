// The processes a host of the extension programs runs beside them, outside a test: the launcher of
// the device root and the Bluetooth daemon's stand-in; and the device set-up around them.
//
// Invariants: start calls answer once the process is ready (xpclaunch's "ready" line, the stand-in's
// "ready"); stop() and destruction end both (the launcher ends its programs first) and wait for them.
#pragma once

#include <foundation/result.h>

#include <string>
#include <sys/types.h>

namespace sondex_standins {

class Processes {
public:
    explicit Processes(std::string buildDir) : buildDir_(std::move(buildDir)) {}
    ~Processes() { stop(); }
    Processes(const Processes &) = delete;
    Processes &operator=(const Processes &) = delete;

    bool startLauncher(std::string *why);
    bool startBluetoothHub(std::string *why);
    void stop();

private:
    std::string buildDir_;
    pid_t launcher_ = 0;
    pid_t bluetoothHub_ = 0;
};

// Copies a fixture tree into the device root: <folder>/a/b becomes the device file /a/b.
platform::Status copyFixtures(const std::string &folder);
// Makes this process's clock virtual (from the real date) with the shared page in the root, so the
// programs started after it follow its time.
void ownVirtualClock();

} // namespace sondex_standins
