// The modes: what each does, and how long it stays on the main run loop.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/modes.h>
#include <Ferrimond/ota_task.h>
#include <Ferrimond/proxied_device.h>
#include <Ferrimond/proxying_device.h>
#include <Ferrimond/xpc_server.h>

#include <dispatch/run_loop.h>
#include <foundation/format.h>
#include <foundation/preferences.h>
#include <xpc/activity.h>
#include <xpc/event_stream.h>

#include <thread>

using platform::RunLoop;
using platform::Value;
namespace xpc = platform::xpc;

namespace ferrimond {

namespace {

// Runs the main loop in slices of `slice` seconds, each ending early after a handled event, while the
// object is in progress and the last slice did not time out. No object: not entered at all.
void runWhileBusy(const SRXCommunicator *object, double slice) {
    if (!object)
        return;
    // A source that is never signalled keeps the mode from having nothing to serve.
    platform::RunLoopSource keepAlive([] {});
    RunLoop::main().addSource(keepAlive, RunLoop::kDefaultMode);
    while (true) {
        auto result = RunLoop::main().runInMode(RunLoop::kDefaultMode, platform::seconds(slice), true);
        logf(kDebug, "run loop slice ended: %d, status %d", static_cast<int>(result), object->status());
        // A time-out means a whole slice passed without a handled event, and it ends the loop even
        // if the object still reports progress. With a slice of 120, an event every 100 seconds
        // keeps a busy object going. The test comes after the slice, so an idle object also gets
        // one.
        if (result == RunLoop::RunResult::TimedOut || !object->inProgress())
            break;
    }
    keepAlive.invalidate();
}

// The work shared by the scheduled activity and the direct mode: metadata first, then the tasking
// request, then the logs. The calls only start here; the caller has to keep the main run loop
// going for them.
void startScheduledTransfer(const std::shared_ptr<SRXProxiedDevice> &device) {
    if (!device)
        return;
    device->sendDeviceMetadataUpdate();
    device->requestTaskingUpdate();
    device->sendLogs(kGroupDiagnosticsAndUsage, false);
}

// Without a device no service is registered, runWhileBusy() returns at once and the mode still
// ends with 0.
int serverMode() {
    auto device = SRXProxyingDevice::create();
    // The events are taken from the stream and dropped, since this mode needs nothing from their
    // content.
    xpc::EventStreams::setHandler(xpc::kNotifyMatchingStream, platform::Queue::main(),
                                  [](const xpc::Message &) {});
    SRXXPCServer server;
    if (device)
        server.registerXPCServiceFor(device, platform::Queue::main());
    runWhileBusy(device.get(), 1800);
    if (device) {
        device->abort();
        // The callbacks reply to waiting clients from the global queue; let them finish first.
        while (device->callbacksRunning() > 0)
            std::this_thread::yield();
    }
    return 0;
}

// Registers the activity and both stream handlers, then serves them from the main run loop.
// `disabled` is read once at the start and copied into the handlers, so a change of the setting
// during the run does not alter what they do.
int clientMode() {
    const bool disabled =
        platform::preferences::readBoolean(
            platform::preferences::copyValue("DisableLogSubmission", kFerrimondDomain).value_or(Value()))
            .value_or(false);
    auto device = SRXProxiedDevice::create();
    // The activity's handler holds the device only weakly, so it does not prolong the device's
    // life. A call after this function has let go of it finds null and takes the "no companion"
    // branch.
    std::weak_ptr<SRXProxiedDevice> weak = device;
    xpc::Activities::registerActivity(
        kScheduledActivity, std::nullopt, platform::Queue::main(),
        [weak, disabled](const xpc::ActivityRef &activity) {
            // A check-in only announces the activity; no transfer is due yet.
            if (activity->state() == xpc::ActivityState::CheckIn) {
                logf(kDebug, "%s", "XPC activity check in");
                return;
            }
            auto d = weak.lock();
            // Tested before the device, so a disabled submission logs its own reason whether or
            // not a companion is there.
            if (disabled) {
                logf(kWarning, "%s", "Ignoring scheduled log transfer because logging submission disabled");
            } else if (d && d->hasAvailableCompanion()) {
                logf(kInfo, "%s", "Starting scheduled log transfer");
                startScheduledTransfer(d);
            } else {
                logf(kInfo, "%s", "Ignoring scheduled log transfer because no companion available");
            }
        });
    xpc::EventStreams::setHandler(
        xpc::kDistributedMatchingStream, platform::Queue::main(), [disabled](const xpc::Message &event) {
            const std::string name = event.value()[xpc::XPC_EVENT_KEY_NAME].textOr();
            logf(kInfo, "%s notification.", name.c_str());
            // Only a run that began with submission enabled warns here. The handler does no more
            // than log; the schedule itself is dealt with after the run loop, from the value read
            // at the start.
            if (name == "DisableLogSubmission" && !disabled)
                logf(kWarning, "%s", "Sorry, but xpc_activity doesn't support resuming a suspended schedule");
        });
    xpc::EventStreams::setHandler(xpc::kNotifyMatchingStream, platform::Queue::main(),
                                  [](const xpc::Message &) {});
    // An urgent device may stay quiet for 1800 seconds before the loop gives up, others for 120. A
    // null device is not asked, and the loop is then not entered.
    runWhileBusy(device.get(), device && device->isUrgent() ? 1800 : 120);
    if (disabled) {
        // Registers the same activity again, now as a single run with a 7-day interval and a
        // handler that does nothing. This comes after the run loop, so that the handler above can
        // first log that it ignored a transfer.
        xpc::Activities::registerActivity(
            kScheduledActivity,
            Value::dictionary({{xpc::XPC_ACTIVITY_REPEATING, false},
                               {xpc::XPC_ACTIVITY_INTERVAL, xpc::XPC_ACTIVITY_INTERVAL_7_DAYS}}),
            platform::Queue::main(), [](const xpc::ActivityRef &) {});
        logf(kWarning, "%s", "Log submission disabled; schedule suspended");
    }
    return 0;
}

int clientDirectMode() {
    auto device = SRXProxiedDevice::create();
    // With no device or no companion, nothing is sent and the mode still returns 0.
    if (device && device->hasAvailableCompanion()) {
        startScheduledTransfer(device);
        runWhileBusy(device.get(), 120);
    }
    return 0;
}

int pingMode() {
    auto device = SRXProxiedDevice::create();
    if (device && device->hasAvailableCompanion()) {
        device->sendPing();
        platform::RunLoopSource keepAlive([] {});
        RunLoop::main().addSource(keepAlive, RunLoop::kDefaultMode);
        // The last argument is false, so a handled event does not end the slice, and the loop
        // stops once a full 120 seconds time out. The added source matters here: a mode with
        // nothing to serve would return at once without a time-out, and the loop would spin.
        while (RunLoop::main().runInMode(RunLoop::kDefaultMode, platform::seconds(120), false) !=
               RunLoop::RunResult::TimedOut) {
        }
        keepAlive.invalidate();
    }
    return 0;
}

// The group name is checked before a device is created, so an unknown name returns 2 without
// touching the connection. A missing companion returns 0 and prints nothing.
int requestLogTransferMode(const std::string &groupName) {
    int64_t group = 0;
    if (groupName == "diagnosticsAndUsage")
        group = kGroupDiagnosticsAndUsage;
    else if (groupName == "tendwell")
        group = kGroupTendwell;
    else {
        console("Unknown log group mode: " + groupName);
        return 2;
    }
    auto device = SRXProxyingDevice::create();
    if (device && device->hasAvailableCompanion()) {
        device->requestLogTransfer(group, nullptr);
        runWhileBusy(device.get(), 1800);
        // Comes after a finished transfer as well as after a time-out. The status printed below is
        // read after the abort, not before it.
        device->abort();
        console(platform::format("last update: %@\ntransfer completion status: %d",
                                 device->lastStatus() ? Value(*device->lastStatus()) : Value(),
                                 device->status()));
    }
    return 0;
}

// An unknown key and a known key without a value both return 2; only the printed line tells them
// apart.
int metadataMode(const std::string &key) {
    SRXMetadata metadata;
    bool known = false;
    auto value = metadata.valueForKey(key, &known);
    if (!known) {
        console("Unknown metadata key: " + key);
        return 2;
    }
    if (!value) {
        console("No value for " + key);
        return 2;
    }
    console(*value);
    return 0;
}

} // namespace

// Returns 1 with the usage text for a missing or unknown mode or a missing second argument, and
// otherwise the mode's own result. Arguments after those a mode uses are ignored.
int runMode(const std::vector<std::string> &arguments) {
    if (arguments.empty()) {
        console(kUsage);
        return 1;
    }
    // Must come before the first log line below, which would otherwise be measured against the
    // default thresholds.
    applyLogSettings();
    const std::string &mode = arguments[0];
    logf(kDebug, "Starting in %@ mode", mode);
    if (mode == "server")
        return serverMode();
    if (mode == "client")
        return clientMode();
    if (mode == "clientDirect")
        return clientDirectMode();
    if (mode == "ping")
        return pingMode();
    // Past this point the mode is one of the three that take an argument, which is why the last
    // return needs no test for "metadata".
    if (mode != "taskingId" && mode != "requestLogTransfer" && mode != "metadata") {
        console(kUsage);
        return 1;
    }
    if (arguments.size() < 2) {
        console(kUsage);
        return 1;
    }
    const std::string &argument = arguments[1];
    if (mode == "taskingId") {
        auto device = SRXProxiedDevice::create();
        const int32_t type = SRXProxiedDevice::taskTypeForRouting(argument);
        // A routing name without a task type prints "(null)" and still ends with 0.
        const std::string id = type == kTaskTypeNone ? "(null)" : OTATask::taskIdForInstalledTaskOfType(type);
        console("Tasking ID for " + argument + ": " + id);
        return 0;
    }
    if (mode == "requestLogTransfer")
        return requestLogTransferMode(argument);
    return metadataMode(argument);
}

} // namespace ferrimond
