// The Bluetooth session service over the description; one radio per process whose power survives
// sessions until the description changes.
#include <bluetooth/session.h>

#include "controls.h"

#include <hardware/simulator.h>

#include <cstring>
#include <map>
#include <mutex>

namespace bluetooth {

using platform::Value;

namespace {

// One attached session. Functions copy it, or its callbacks, out of the map and call them after
// the lock is released, so a callback can call the service again. `hasCallbacks` marks the
// registration itself, as a registered statusEvent may be empty.
struct SessionState {
    platform::QueueRef queue;
    SessionCallbacks callbacks;
    void *context = nullptr;
    bool hasCallbacks = false;
    LocalDeviceCallbacks deviceCallbacks;
    void *deviceContext = nullptr;
};

// A discovery agent names its session by number and finds the queue through it, so it can't scan
// once that session is detached. `scanning` is true from an accepted start until the stopped event
// is taken.
struct AgentState {
    Session session = 0;
    DiscoveryCallbacks callbacks;
    void *context = nullptr;
    bool scanning = false;
};

// The shared state of the service, guarded by `mutex`. Sessions and agents draw their numbers from
// the same `next`, so a number never names both: a first session is 1 and an agent created after
// it is 2. Counting from 1 keeps 0 free for no session.
struct Radio {
    std::mutex mutex;
    uint64_t generation = 0;
    bool poweredOn = false;
    int64_t unknownReads = 0;
    uint64_t next = 1;
    std::map<Session, SessionState> sessions;
    std::map<DiscoveryAgent, AgentState> agents;
};

Radio &radio() {
    // Never freed, so a queued block that runs while the process exits still finds it.
    static Radio *r = new Radio;
    return *r;
}

Value described() { return hardware::section("bluetooth"); }

// Under the radio's lock: the power as the description starts it, again when the description changed.
void refresh(Radio &r, const Value &bt) {
    uint64_t generation = hardware::descriptionGeneration();
    // While the generation is unchanged the power last set stays, whichever sessions come and go.
    // A new description overrides it and refills the count of unknown reads.
    if (generation == r.generation)
        return;
    r.generation = generation;
    // Anything but "on", a missing entry included, starts the radio off.
    r.poweredOn = bt["power"].textOr() == "on";
    r.unknownReads = bt["unknownReads"].asInt64().value_or(0);
}

// Seconds until a described event; none for "never".
std::optional<double> after(const Value &v, double fallback) {
    // A missing entry gives the fallback, "never" gives none and a number gives itself. Any other
    // value falls back too: with a fallback of 0.5, the entry 2 gives 2 seconds and true gives
    // 0.5, provided true doesn't read as a number.
    if (v.isNull())
        return fallback;
    if (v.textOr() == "never")
        return std::nullopt;
    return v.asDouble().value_or(fallback);
}

void later(const platform::QueueRef &queue, std::optional<double> seconds, platform::Block block) {
    // No delay means the event never comes: the block is dropped and the caller is not told.
    if (!seconds || !queue)
        return;
    queue->asyncAfter(platform::seconds(*seconds), std::move(block));
}

} // namespace

int sessionAttach(const std::string &, SessionCallbacks callbacks, void *context, platform::QueueRef queue,
                  Session *attached) {
    Value bt = described();
    // One copy serves the whole call, so the failure code, the delay and the withholding all
    // belong to the same moment.
    const detail::Controls controls = detail::controls();
    // The seam's code is returned as it is, before the description is looked at, and no session is
    // made.
    if (controls.attachFailure)
        return controls.attachFailure;
    if (hardware::Simulator::shared().shouldFail("bluetooth.attach") || !bt.isDictionary() ||
        bt["attach"].textOr() == "fails" || !queue)
        return 1;
    Radio &r = radio();
    Session session;
    {
        std::lock_guard lock(r.mutex);
        refresh(r, bt);
        session = r.next++;
        SessionState state;
        state.queue = queue;
        state.callbacks = callbacks;
        state.context = context;
        r.sessions[session] = std::move(state);
    }
    hardware::Simulator::shared().opened("bluetooth.session");
    // Written before the event is queued, so the caller can hold the number by the time the
    // callback runs, if its queue isn't delayed or withheld; a silent session gets its number too.
    if (attached)
        *attached = session;
    // Withholding the event doesn't undo the attach: the session stays in the table, the call
    // returns 0 and sessionDetach() works as usual. The block carries its own copies of the
    // callbacks and the context pointer, so `context` must outlive it.
    if (bt["attach"].textOr() != "silent" && !controls.withholdAttach)
        queue->asyncAfter(controls.attachDelay, [callbacks, session, context] {
            if (callbacks.sessionEvent)
                callbacks.sessionEvent(session, kSessionAttached, 0, context);
        });
    return 0;
}

int sessionDetach(Session session) {
    Radio &r = radio();
    SessionState state;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(session);
        if (it == r.sessions.end())
            return 1;
        // Copied before the erase, since the detached event still needs the queue, the callback
        // and the context after the entry is gone.
        state = it->second;
        r.sessions.erase(it);
    }
    hardware::Simulator::shared().closed("bluetooth.session");
    // The event is queued and may arrive after this function has returned, so the caller keeps
    // `context` alive until it has been handled.
    state.queue->async([state, session] {
        if (state.callbacks.sessionEvent)
            state.callbacks.sessionEvent(session, kSessionDetached, 0, state.context);
    });
    return 0;
}

int localDeviceGetDefault(Session session, LocalDevice *device) {
    Radio &r = radio();
    std::lock_guard lock(r.mutex);
    // A description without the entry counts as true, so only an explicit false makes the call
    // fail; the callbacks and agent entries work the same way.
    if (!device || !r.sessions.count(session) || !described()["localDevice"].asBool().value_or(true))
        return 1;
    *device = session; // one local device per session
    return 0;
}

int localDeviceAddCallbacks(LocalDevice device, LocalDeviceCallbacks callbacks, void *context) {
    Radio &r = radio();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(device);
        // A session holds one set of callbacks. A second registration is refused until the first
        // is removed, so it can't replace it unnoticed.
        if (it == r.sessions.end() || !described()["callbacks"].asBool().value_or(true) ||
            it->second.hasCallbacks)
            return 1;
        it->second.hasCallbacks = true;
        it->second.deviceCallbacks = std::move(callbacks);
        it->second.deviceContext = context;
    }
    hardware::Simulator::shared().opened("bluetooth.callbacks");
    return 0;
}

int localDeviceRemoveCallbacks(LocalDevice device) {
    Radio &r = radio();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(device);
        if (it == r.sessions.end() || !it->second.hasCallbacks)
            return 1;
        // A power event already on its way checks this flag when it runs, so removing the
        // callbacks silences it.
        it->second.hasCallbacks = false;
        it->second.deviceCallbacks = {};
    }
    hardware::Simulator::shared().closed("bluetooth.callbacks");
    return 0;
}

int localDeviceGetModulePower(LocalDevice device, int module, uint32_t *state) {
    Value bt = described();
    Radio &r = radio();
    std::lock_guard lock(r.mutex);
    // Only module 1 exists here. The simulated failure is asked for last, so a call refused for
    // its arguments doesn't reach it.
    if (!state || module != 1 || !r.sessions.count(device) ||
        hardware::Simulator::shared().shouldFail("bluetooth.readPower"))
        return 1;
    refresh(r, bt);
    // With an unknownReads of 2, the first two successful reads answer kPowerUnknown and the third
    // the real state. The count belongs to the radio, so sessions share it.
    if (r.unknownReads > 0) {
        --r.unknownReads;
        *state = kPowerUnknown;
    } else {
        *state = r.poweredOn ? kPowerOn : kPowerOff;
    }
    return 0;
}

int localDeviceSetModulePower(LocalDevice device, int module, uint32_t state) {
    Value bt = described();
    Radio &r = radio();
    SessionState session;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(device);
        if (module != 1 || it == r.sessions.end() || bt["setRefused"].asBool().value_or(false) ||
            hardware::Simulator::shared().shouldFail("bluetooth.setPower"))
            return 1;
        refresh(r, bt);
        // The power changes at once, ahead of the event, so a read in between already sees it. Any
        // state other than kPowerOn switches the radio off.
        r.poweredOn = state == kPowerOn;
        session = it->second;
    }
    // The session is looked up again when the event is due, not captured now: a detached session
    // or removed callbacks get nothing, while callbacks added in the meantime are called. Setting
    // the power it already has sends the event as well.
    later(session.queue, after(bt["powerEvent"], 0.1), [device] {
        Radio &radio_ = radio();
        LocalDeviceCallbacks callbacks;
        void *context = nullptr;
        {
            std::lock_guard lock(radio_.mutex);
            auto it = radio_.sessions.find(device);
            if (it == radio_.sessions.end() || !it->second.hasCallbacks)
                return;
            callbacks = it->second.deviceCallbacks;
            context = it->second.deviceContext;
        }
        if (callbacks.statusEvent)
            callbacks.statusEvent(device, kLocalDevicePowerStateChanged, 0, context);
    });
    return 0;
}

int discoveryAgentCreate(Session session, DiscoveryCallbacks callbacks, void *context,
                         DiscoveryAgent *agent) {
    Radio &r = radio();
    {
        std::lock_guard lock(r.mutex);
        if (!agent || !r.sessions.count(session) || !described()["agent"].asBool().value_or(true))
            return 1;
        *agent = r.next++;
        AgentState state;
        state.session = session;
        state.callbacks = std::move(callbacks);
        state.context = context;
        r.agents[*agent] = std::move(state);
    }
    hardware::Simulator::shared().opened("bluetooth.agent");
    return 0;
}

int discoveryAgentDestroy(DiscoveryAgent agent) {
    Radio &r = radio();
    {
        std::lock_guard lock(r.mutex);
        if (!r.agents.erase(agent))
            return 1;
    }
    hardware::Simulator::shared().closed("bluetooth.agent");
    return 0;
}

namespace {

// The agent's status event on its session's queue, when both are still there.
void agentStatus(DiscoveryAgent agent, int status) {
    Radio &r = radio();
    DiscoveryCallbacks callbacks;
    void *context = nullptr;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.agents.find(agent);
        if (it == r.agents.end())
            return;
        // Both the scan's own end and discoveryAgentStopScan() queue a stopped event, and the
        // first to arrive clears the flag. If a scan due to end at 1.0 s is stopped at 0.2 s, the
        // event comes at 0.7 s and the one at 1.0 s finds the flag false and returns.
        if (status == kDiscoveryScanStopped) {
            if (!it->second.scanning)
                return;
            it->second.scanning = false;
        }
        callbacks = it->second.callbacks;
        context = it->second.context;
    }
    if (callbacks.statusEvent)
        callbacks.statusEvent(agent, status, 0, context);
}

// Null when the agent is unknown or its session has been detached; starting and stopping a scan
// both fail on that.
platform::QueueRef agentQueue(DiscoveryAgent agent) {
    Radio &r = radio();
    std::lock_guard lock(r.mutex);
    auto it = r.agents.find(agent);
    if (it == r.agents.end())
        return nullptr;
    auto session = r.sessions.find(it->second.session);
    return session == r.sessions.end() ? nullptr : session->second.queue;
}

} // namespace

int discoveryAgentStartScan(DiscoveryAgent agent, int, int) {
    Value bt = described();
    Value scan = bt["scan"];
    if (scan["startFails"].asBool().value_or(false))
        return 1;
    auto queue = agentQueue(agent);
    if (!queue)
        return 1;
    // The call succeeds but nothing follows: no started event, no devices. `scanning` stays as it
    // was, so on an idle agent a later stop brings no stopped event either.
    if (!scan["starts"].asBool().value_or(true))
        return 0;
    {
        Radio &r = radio();
        std::lock_guard lock(r.mutex);
        // Set before anything is queued, because agentStatus() drops a stopped event while the
        // flag is false.
        r.agents[agent].scanning = true;
    }
    // The started event and the found devices are delivered from one block, in the description's
    // order.
    queue->async([agent, bt, queue] {
        agentStatus(agent, kDiscoveryScanStarted);
        if (const Value::Array *devices = bt["devices"].asArray()) {
            for (size_t i = 0; i < devices->size(); ++i) {
                Radio &r = radio();
                DiscoveryCallbacks callbacks;
                void *context = nullptr;
                {
                    std::lock_guard lock(r.mutex);
                    auto it = r.agents.find(agent);
                    // Looked up again for each device, so destroying the agent, even from its own
                    // callback, ends the remaining found events.
                    if (it == r.agents.end())
                        return;
                    callbacks = it->second.callbacks;
                    context = it->second.context;
                }
                if (callbacks.discoveryEvent)
                    callbacks.discoveryEvent(agent, kDiscoveryDeviceFound, (agent << 16) | (i + 1), 0,
                                             context);
            }
        }
    });
    later(queue, after(bt["scan"]["stops"], 1.0), [agent] { agentStatus(agent, kDiscoveryScanStopped); });
    return 0;
}

int discoveryAgentStopScan(DiscoveryAgent agent) {
    // Success means only that the stop was asked for; the scan counts as running until the stopped
    // event, half a second later by default.
    auto queue = agentQueue(agent);
    if (!queue)
        return 1;
    later(queue, after(described()["scan"]["stopsAfterStop"], 0.5),
          [agent] { agentStatus(agent, kDiscoveryScanStopped); });
    return 0;
}

int deviceGetDefaultName(Device device, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 1;
    Value devices = described()["devices"];
    // Undoes the packing of the found handle: 0x20001 gives 1, which is entry 0. Place 0 is never
    // handed out and is refused.
    size_t index = static_cast<size_t>(device & 0xFFFF);
    if (index == 0 || index > devices.size())
        return 1;
    const Value &item = devices.at(index - 1);
    std::string bytes;
    if (const std::string *name = item.asText())
        bytes = *name;
    else if (const platform::Data *data = item["bytes"].asData())
        bytes.assign(data->begin(), data->end());
    else
        return 1;
    // The limit counts bytes, not characters, and a longer name is cut while the call succeeds.
    size_t n = std::min(bytes.size(), size - 1);
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = 0;
    return 0;
}

void detail::eachSession(
    const std::function<void(Session, const platform::QueueRef &, const SessionCallbacks &, void *)> &visit) {
    // Visits a copy with the lock released, so `visit` may call the service or wait on a queue
    // whose callbacks do. A session detached meanwhile is still visited.
    std::map<Session, SessionState> sessions;
    {
        Radio &r = radio();
        std::lock_guard lock(r.mutex);
        sessions = r.sessions;
    }
    for (const auto &[session, state] : sessions)
        visit(session, state.queue, state.callbacks, state.context);
}

bool isPoweredOn() {
    Value bt = described();
    Radio &r = radio();
    std::lock_guard lock(r.mutex);
    // Without this, a description loaded since the last call would leave the old power showing.
    refresh(r, bt);
    return r.poweredOn;
}

} // namespace bluetooth
