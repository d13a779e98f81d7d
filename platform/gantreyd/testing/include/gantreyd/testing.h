// gantreyd for tests (library gantreyd_testing; programs never link it): the daemon served in the
// test's own process, and the shared client let go between tests.
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h): it ends the shared client's connection and forgets what it kept.
#pragma once

#include <gantreyd/server.h>

#include <appregistry/record.h>

#include <xpc/listener.h>
#include <xpc/peer.h>

#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace gantreyd::testkit {

void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

// gantreyd in this process (messaging in in-process mode for the object's life). Clients are seen
// as this process, with the control entitlement unless told otherwise.
class InProcessGantreyd {
public:
    explicit InProcessGantreyd(bool control = true);
    ~InProcessGantreyd();
    InProcessGantreyd(const InProcessGantreyd &) = delete;
    InProcessGantreyd &operator=(const InProcessGantreyd &) = delete;

    // Makes the shared client connect again, seen as `identity`.
    void connectAs(platform::xpc::PeerIdentity identity);
    // This process as a client with or without the control entitlement.
    static platform::xpc::PeerIdentity self(bool control);

private:
    std::unique_ptr<Server> server_;
};

// An installed application record whose executable is this test program, so this process may
// check in for it; `launchService` empty: none.
appregistry::ApplicationRecord testRecord(std::string identifier, std::string launchService = {},
                                          std::vector<std::string> schemes = {});
// Writes the records (replacing every record of the file).
void installRecords(const std::vector<appregistry::ApplicationRecord> &records);

// A launch service in this process: keeps every message it receives and answers {"result": result}.
class LaunchServiceRecorder {
public:
    explicit LaunchServiceRecorder(const std::string &name, int result = 0);
    ~LaunchServiceRecorder();
    std::vector<platform::Value> received() const;

    struct Inner;

private:
    std::shared_ptr<Inner> inner_;
    platform::xpc::ListenerRef listener_;
};

} // namespace gantreyd::testkit
