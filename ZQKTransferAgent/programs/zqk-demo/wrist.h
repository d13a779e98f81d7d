// The demo's paired wrist device: a second device root paired with the phone's by `farloctl pair`,
// a messaging daemon in each, and on the wrist `wrist-peer` sending the relay one upload request.
#pragma once

#include <foundation/value.h>

#include <string>
#include <sys/types.h>

namespace zqkdemo {

class Wrist {
public:
    ~Wrist();
    // Pairs a fresh wrist root with the phone's (this process's DEVICE_ROOT) and configures both
    // messaging daemons; run before the phone's launcher starts.
    bool pair(const std::string &phoneRoot);
    // Starts the wrist's launcher and waits until the phone sees the wrist connected.
    bool link();
    // Starts `wrist-peer` sending `request` to the relay and answers the relay's reply (none within
    // a minute: null).
    platform::Value relay(const platform::Value &request);

private:
    std::string root_;
    pid_t launcher_ = 0;
    pid_t peer_ = 0;
};

} // namespace zqkdemo
