// tellis::testing::Pair: a phone and its wrist device as two daemon engines in the test's process,
// joined by a socket pair that carries the same link (hello exchange, frames, chunks) as two daemons
// do, with every fault the daemons offer. Services a test (or the code it tests) makes attach to the
// phone's engine unless use() says otherwise; frames under way count as clock activity, so
// DeviceEnvironment::runUntilIdle() waits for them.
//
// Invariants: only one Pair lives at a time; its destruction ends both engines and restores the
// daemon transport; reset() (registered with the test seams) does the latter for a test that failed.
#pragma once

#include <Tellis/service.h>
#include <TellisDaemon/endpoint.h>

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tellis::testing {

void reset();

class Pair {
public:
    enum class Side { Phone, Wrist };
    static constexpr const char *kPhoneIdentifier = "PAIRED-PHONE-0001";
    static constexpr const char *kWristIdentifier = "PAIRED-WRIST-0001";

    explicit Pair(bool linked = true);
    ~Pair();
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

    Endpoint &endpoint(Side side);
    // Where services made from now on, and the statistics, marks, rolls, about and preference sync
    // calls of this process, attach.
    void use(Side side);
    std::shared_ptr<TellisService> service(Side side, const std::string &name);
    // The entitlements of programs attached from now on (none: every entitlement).
    void setEntitlements(std::optional<platform::Value> entitlements);

    // ---- The link ----
    void unlink();
    void relink();
    // Joins the two ends with a link whose hello uses `key` on `side` (a wrong key is refused).
    void relinkWithKey(Side side, const platform::Data &key);
    bool linked();
    void setNearby(Side side, bool nearby);
    // The current pairing key the side holds.
    platform::Data key(Side side);

    // ---- Faults, as tellisctl sets them on a daemon ----
    platform::Value fault(Side side, platform::Value request);
    void refuseSends(Side side, int count);
    void acceptWithoutIdentifier(Side side, int count);
    void failAfterAcceptance(Side side, int count);
    void holdResults(Side side, bool hold);
    void receipts(Side side, const std::string &mode, double delaySeconds = 0); // "deliver", "drop", "delay"
    void noAccount(Side side, const std::string &service, bool on = true);
    // Payloads as if from another sender; answers the payload's identifier.
    std::string inject(Side side, const std::string &service, const std::string &fromID,
                       const platform::Value &message);
    // An incoming file at a path of the test's choosing (it is neither moved nor removed).
    std::string deliverResource(Side side, const std::string &service, const std::string &path,
                                const platform::Value &metadata, const std::string &fromID);
    void keyRoll(Side side, const std::string &mode); // "run", "hold", "fail"
    void about(Side side, const std::string &mode,
               platform::Value answer = {}); // "ask", "answer", "error", "silent"
    void scriptStatistics(Side side, std::optional<platform::Value> statistics);
    // Every send the side accepted: guid, service, kind, priority, size, options.
    std::vector<platform::Value> sends(Side side);
    // Services the side announced as having something waiting ("<service>.pending").
    std::vector<std::string> announced(Side side);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace tellis::testing
