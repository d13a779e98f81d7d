// Certificate and pairing-key rolls. The notification observers are made once per process: each
// pass still asks again, but no pass adds another observer.
#include <TrevadShared/certificates.h>

#include <TrevadShared/logging.h>

#include <Brevock/values.h>
#include <Tellis/key_rolling.h>
#include <deviceidentity/device_identity.h>

#include <xpc/jobs.h>
#include <xpc/notify.h>

#include <foundation/clock.h>
#include <foundation/notification_center.h>
#include <foundation/preferences.h>
#include <foundation/random_source.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace trevad {

using namespace platform;

namespace {

// Advances the device, messaging and account certificate rolls and the pairing-key roll by one
// step per call, with the status word carrying progress from one call to the next. The device
// certificate goes first: a random deadline is stored, a repeating activity checks it, and a
// successful recertification requests another pass. The messaging and account rolls hold back
// until bits 22 and 23, read as a two-bit number, equal 1; a value of 2 or 3 blocks them as 0
// does. Activity and observer callbacks hold the context by reference, so it has to outlive them.
bool deviceCertificateExactlyRolled(uint64_t w) { return ((w >> 22) & 3) == 1; }

double now() { return Clock::now().secondsSinceReferenceDate; }

// Without a roll queue the work runs inline and has finished when this returns; with one it may
// still be pending, so callers can't rely on its result.
void onRollQueue(TrevadContext &c, std::function<void()> work) {
    if (c.rollQueue)
        c.rollQueue->async(std::move(work));
    else
        work();
}

// The scheduler also calls the handler for states other than Run, such as check-in, and those must
// not count as a due check. The handler runs on a global queue; scheduleDeviceIDChange moves the
// real work to the roll queue.
void registerActivity(TrevadContext &c, const char *name, int64_t interval) {
    // No grace period: with one as long as the interval the scheduler makes the activity due at
    // once, and a failing recertification would be retried in a tight loop.
    Value criteria = Value::dictionary({{xpc::XPC_ACTIVITY_INTERVAL, interval},
                                        {xpc::XPC_ACTIVITY_GRACE_PERIOD, 0},
                                        {xpc::XPC_ACTIVITY_REPEATING, true},
                                        {xpc::XPC_ACTIVITY_ALLOW_BATTERY, 1}});
    xpc::Activities::registerActivity(name, criteria, Queue::global(), [&c](const xpc::ActivityRef &a) {
        if (a->state() == xpc::ActivityState::Run)
            scheduleDeviceIDChange(c, a);
    });
}

} // namespace

void rollDeviceCertificate(TrevadContext &c) {
    if (deviceidentity::buildKind() == deviceidentity::kBuildKindRollsNotApplicable)
        c.status.mark(Mark::CertificatesNotApplicable);
    // While bit 20 is set a delay is still to be drawn. The deadline is stored as absolute time
    // before DeadlineChosen is marked, so the mark can't be seen without its deadline. Example: a
    // delay of 3600 drawn at time 1000 gives deadline 4600, and a check at exactly 4600 counts as
    // due.
    if (bit(c.status.word(), 20)) {
        const auto delay = static_cast<uint32_t>(randomUniform(0, kCertificateDelayBound));
        c.status.update(
            [&](TrevadStatus &s) {
                s.certificateDelay = delay;
                s.certificateDeadline = now() + delay;
            },
            false);
        _TVDLog(kLogDebug, "Setting up for the DEV CERT Roll interval to be %d", static_cast<int>(delay));
        c.status.mark(Mark::DeadlineChosen);
    }
    // The status is read afresh, so a deadline drawn just above is honoured in this same call, and
    // a delay of 0 leads straight to recertification.
    if (c.status.snapshot().certificateDeadline <= now()) {
        _TVDLog(kLogDebug, "DEV CERT Roll, Ready now");
        RunRecertNow(c);
    } else {
        _TVDLog(kLogDebug, "DEV CERT Roll, Not Time yet");
        registerActivity(c, kDailyActivity, xpc::XPC_ACTIVITY_INTERVAL_1_DAY);
    }
}

void RunRecertNow(TrevadContext &c) {
    _TVDLog(kLogDebug, "RunRecertNow");
    if (bit(c.status.word(), 22) || bit(c.status.word(), 23)) {
        _TVDLog(kLogDebug, "DEV CERT Complete or not applicable");
        return;
    }
    if (deviceidentity::recertifyDevice() == deviceidentity::kRecertifySucceeded) {
        _TVDLog(kLogDebug, "DEV CERT Complete");
        // The bit is tested again because it may have been set while recertifyDevice ran. This
        // keeps the metric, the cleanup and the pass request from being repeated for a roll
        // already recorded.
        if (!bit(c.status.word(), 22)) {
            c.status.mark(Mark::DeviceCertificateRolled);
            setMetric("com.corvane.trevad.deviceidroll", 1);
            xpc::Activities::unregisterActivity(kDailyActivity);
            xpc::Activities::unregisterActivity(kRetryActivity);
            // The messaging and account rolls were held back by bit 22, so another pass is needed
            // to start them.
            c.requestPass();
        }
        return;
    }
    _TVDLog(kLogDebug, "DEV CERT Failed, trying later");
    // Failure leaves the status unmarked; the hourly activity comes back through
    // scheduleDeviceIDChange, where the old deadline has already passed.
    registerActivity(c, kRetryActivity, xpc::XPC_ACTIVITY_INTERVAL_1_HOUR);
}

void scheduleDeviceIDChange(TrevadContext &c, const xpc::ActivityRef &activity) {
    _TVDLog(kLogDebug, "In scheduleDeviceIDChange-XPC Activity callback");
    // The name is copied because the queued work may run after this callback has returned.
    const std::string name = activity->name();
    onRollQueue(c, [&c, name] {
        if (c.status.snapshot().certificateDeadline <= now()) {
            _TVDLog(kLogDebug, "DEV CERT Roll Now");
            // Unregister before recertifying: a failure registers the retry activity again, and
            // when that is the activity that fired, removing it afterwards would cancel the new
            // retry. Before the deadline the activity stays registered and simply repeats.
            xpc::Activities::unregisterActivity(name);
            RunRecertNow(c);
        } else {
            _TVDLog(kLogDebug, "DEV CERT Not Time yet");
        }
    });
    if (!activity->setState(xpc::ActivityState::Done))
        _TVDLog(kLogDebug, "XPC_ACTIVITY_STATE_DONE returned false");
}

void roll_TellisCert(TrevadContext &c) {
    _TVDLog(kLogDebug, "roll_TellisCert");
    const uint64_t w = c.status.word();
    if (!deviceCertificateExactlyRolled(w)) {
        _TVDLog(kLogDebug, "Tellis Cert not yet");
        return;
    }
    if (bit(w, 38) || bit(w, 39))
        return;
    // The observer must be in place before the roll is kicked off, or a quick completion could be
    // posted with nobody listening.
    if (!c.messagingObserver.active()) {
        ++c.observerRegistrations;
        c.messagingObserver = NotificationCenter::defaultCenter().addObserver(
            std::string(tellis::TellisKeyRollingCompleteNotification), nullptr,
            [&c](const Notification &) {
                _TVDLog(kLogDebug, "Completion Callback - Tellisroll  Done");
                c.status.mark(Mark::MessagingCertificateRolled);
            },
            Queue::main());
    }
    _TVDLog(kLogDebug, "Kickoff - Tellis Roll");
    // Marked before the call, so the request is on record by the time a completion can arrive.
    c.status.mark(Mark::MessagingCertificateRequested);
    tellis::TellisSecurityKeyRollingRollKeys();
    _TVDLog(kLogDebug, "Kicked off Tellis Cert roll, waiting for callback..");
}

void rollAccountCertificates(TrevadContext &c) {
    _TVDLog(kLogDebug, "In CorvaneID Cert roll Check");
    const uint64_t w = c.status.word();
    if (!deviceCertificateExactlyRolled(w)) {
        _TVDLog(kLogDebug, "CorvaneID Cert roll not yet, waiting for DevID Roll to complete");
        return;
    }
    if (bit(w, 42) || bit(w, 43))
        return;
    c.status.mark(Mark::AccountCertificatesStarted);
    const auto user = preferences::User::current();
    const auto host = preferences::Host::current();
    auto stored = preferences::copyValue("AuthCertificates", kAccountDomain, user, host);
    // A missing value or one of another type is treated as an empty dictionary, which keeps the
    // dereferences below valid and makes the loop do nothing.
    Value certificates = stored && stored->isDictionary() ? *stored : Value::dictionary();
    _TVDLog(kLogDebug, "Obtained AuthCertificates, count: %d",
            static_cast<int>(certificates.asDictionary()->size()));
    // Entries are changed in place through the reference; those that aren't dictionaries are kept
    // as they are.
    for (auto &[key, entry] : *certificates.asDictionary()) {
        if (auto *fields = entry.asDictionary()) {
            (*fields)["NextRenewalAttempt"] = Value(Clock::now());
            _TVDLog(kLogDebug, "Modified RenewalDate");
        }
    }
    (void)preferences::setValue("AuthCertificates", certificates, kAccountDomain, user, host);
    (void)preferences::synchronize(kAccountDomain, user, host);
    _TVDLog(kLogDebug, "Updated the AuthCerts, synchonized to disk");
    auto job = xpc::copyJobDictionary(kAccountAgentJob);
    auto pid = job ? (*job)["PID"].asInt64() : std::nullopt;
    // The pid must be positive: kill with 0 or a negative number would signal whole process
    // groups. The new dates are synchronized before this point, so an agent started afterwards can
    // find them.
    if (pid && *pid > 0) {
        if (::kill(static_cast<pid_t>(*pid), SIGKILL) == 0)
            _TVDLog(kLogDebug, "Killed the account authentication agent (pid %d)", static_cast<int>(*pid));
        else
            _TVDLog(kLogError, "Could not kill the account authentication agent (pid %d): %s",
                    static_cast<int>(*pid), std::strerror(errno));
    } else {
        _TVDLog(kLogDebug, "The account authentication agent is not running");
    }
    c.status.mark(Mark::AccountCertificatesRenewed);
}

void rollPairingKeys(TrevadContext &c) {
    auto connection = Brevock::BrevockValueConnection::connect();
    if (!connection)
        return;
    _TVDLog(kLogDebug, "Check for Pairing keys Roll");
    auto upToDate = connection->copyValue(Brevock::kPairingDomain, Brevock::kPairingUpToDateKey);
    // An absent or non-integer value changes no status, and the notification is still registered
    // below.
    if (upToDate && upToDate->isInteger()) {
        const int64_t v = upToDate->asInt64().value_or(0);
        if (v == 1) {
            _TVDLog(kLogDebug, "Pairing keys Roll in progress");
            c.status.mark(Mark::PairingKeysInProgress);
        } else if (v == 2) {
            _TVDLog(kLogDebug, "Pairing keys Rolled");
            c.status.mark(Mark::PairingKeysRolled);
        } else {
            _TVDLog(kLogDebug, "Pairing keys Roll Not yet..");
        }
    }
    // The word is read again because the state just fetched may have marked the roll as done, and
    // then there is nothing to wait for.
    if (bit(c.status.word(), 26))
        return;
    // A negative token means no registration yet; registerDispatch fills it in, which stops later
    // passes from registering again.
    if (c.pairingToken < 0) {
        ++c.observerRegistrations;
        // Anyone may post the name: the state is read again, and only a rolled state counts.
        QueueRef queue = c.rollQueue ? c.rollQueue : Queue::global();
        (void)xpc::notify::registerDispatch(
            Brevock::kRollDoneNotification, &c.pairingToken, queue, [&c](int) {
                // The handler can run long after this pass, whose connection is local, so it opens
                // its own.
                auto again = Brevock::BrevockValueConnection::connect();
                auto state = again ? again->copyValue(Brevock::kPairingDomain, Brevock::kPairingUpToDateKey)
                                   : std::nullopt;
                if (!state || state->asInt64().value_or(0) != 2 || !state->isInteger())
                    return;
                auto mark = [&c] {
                    _TVDLog(kLogDebug, "Yep Pair roll notification arrived, its done");
                    c.status.mark(Mark::PairingKeysRolled);
                };
                // The mark goes through the status queue when there is one; otherwise it is made
                // directly on the queue that delivered the notification.
                if (c.statusQueue)
                    c.statusQueue->async(mark);
                else
                    mark();
            });
    }
}

} // namespace trevad
