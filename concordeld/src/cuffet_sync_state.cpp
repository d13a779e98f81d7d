/*
 * Reduces the progress of a sync to a small record of label, percentage and state, and publishes
 * it as a property list when it changes. A progress observer calls handle, which passes its values
 * to update. There derive builds the record, the device sync state may veto it, and a comparison
 * with the last published record drops repeats. What remains goes to the publish function from the
 * settings, or to a default that writes Farlo preferences.
 */
#include <concordeld/cuffet_sync_state.h>

#include <Concordel/framework.h>
#include <FarloPreferencesSync/sync.h>
#include <Helmkit/log.h>

#include <foundation/format.h>

#include <cmath>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

const char *stateName(uint64_t state) {
    // Indexed by the values derive produces, 0 to 3. A decoded plist may carry a larger number,
    // which gives an empty name instead of a read past the table.
    static constexpr const char *kNames[] = {"Unknown", "Inactive", "Active", "Complete"};
    return state < 4 ? kNames[state] : "";
}

} // namespace

CNYCuffetSyncState::CNYCuffetSyncState(std::optional<std::string> activityLabel, int64_t globalProgress,
                                       uint64_t syncProgressState)
    : activityLabel_(std::move(activityLabel)), globalProgress_(globalProgress),
      syncProgressState_(syncProgressState) {}

// A number that can't be read falls back to its default, so an empty plist decodes to state 0,
// progress 0 and version 1, with no label.
CNYCuffetSyncState::CNYCuffetSyncState(const platform::Value &plist)
    : globalProgress_(plist["globalProgress"].asInt64().value_or(0)),
      syncProgressState_(plist["syncProgressState"].asUInt64().value_or(0)),
      version_(plist["version"].asUInt64().value_or(1)) {
    if (const std::string *label = plist["activityLabel"].asText())
        activityLabel_ = *label;
}

platform::Value CNYCuffetSyncState::plistRepresentation() const {
    platform::Value::Dictionary plist{
        {"version", platform::Value::unsignedInteger(version_)},
        {"syncProgressState", platform::Value::unsignedInteger(syncProgressState_)},
        {"globalProgress", platform::Value(static_cast<long long>(globalProgress_))}};
    if (activityLabel_)
        plist["activityLabel"] = *activityLabel_;
    return platform::Value(std::move(plist));
}

bool CNYCuffetSyncState::operator==(const CNYCuffetSyncState &other) const {
    // The version is left out, so records that differ only in version count as equal and update
    // would not publish the second one.
    return globalProgress_ == other.globalProgress_ && syncProgressState_ == other.syncProgressState_ &&
           activityLabel_ == other.activityLabel_;
}

size_t CNYCuffetSyncState::hash() const {
    // Built from the same three fields as operator==, so equal records hash alike. A field added
    // to one must be added to the other.
    return static_cast<size_t>(globalProgress_) ^ static_cast<size_t>(syncProgressState_) ^
           (activityLabel_ ? std::hash<std::string>{}(*activityLabel_) : 0);
}

std::string CNYCuffetSyncState::description() const {
    return platform::format(
        "<CNYCuffetSyncState %p activityLabel=%@; syncProgressState=%@; globalProgress=%@>",
        static_cast<const void *>(this), activityLabel_.value_or("(null)"), stateName(syncProgressState_),
        globalProgress_);
}

CNYCuffetSyncState CNYCuffetSyncState::derive(int64_t observerState, double totalProgress,
                                              const std::optional<std::string> &label) {
    static constexpr uint64_t kStates[] = {0, 1, 2, 2, 3};
    // Observer states 2 and 3 both become 2, and 4 becomes 3. The range check keeps the index
    // inside the table and turns anything else into 0.
    const uint64_t state = observerState >= 0 && observerState <= 4 ? kStates[observerState] : 0;
    // State 3 reports 100 whatever total came in. Otherwise the fraction is rounded to a whole
    // percent, so 0.256 gives 26 and a step to 0.258 yields an equal record that update drops.
    const int64_t percent = state == 3 ? 100 : static_cast<int64_t>(std::round(totalProgress * 100));
    return CNYCuffetSyncState(label, percent, state);
}

std::shared_ptr<CNDCuffetSyncStateObserver>
CNDCuffetSyncStateObserver::make(CNDCuffetSyncStateObserverSettings settings) {
    auto made =
        std::shared_ptr<CNDCuffetSyncStateObserver>(new CNDCuffetSyncStateObserver(std::move(settings)));
    // The progress observer is given a shared pointer to its delegate, which does not exist while
    // the constructor runs, so it is attached here.
    if (made->settings_.observeProgressEndpoint)
        made->progressObserver_ = CNYProgressObserver::make(made->queue_, made);
    return made;
}

CNDCuffetSyncStateObserver::CNDCuffetSyncStateObserver(CNDCuffetSyncStateObserverSettings settings)
    : settings_(std::move(settings)),
      queue_(platform::Queue::serial("com.corvane.concordel.cuffetsyncstate")) {
    if (!settings_.publish)
        settings_.publish = [](const platform::Value &plist) {
            FarloPreferencesSync::FPSDomainAccessor accessor(kCNYCuffetSyncStateDomain);
            (void)accessor.setObject(kCNYCuffetSyncStateKey, plist);
            accessor.synchronize();
            FarloPreferencesSync::FPSManager manager;
            (void)manager.synchronizeFarloDomain(kCNYCuffetSyncStateDomain, {kCNYCuffetSyncStateKey});
        };
}

CNDCuffetSyncStateObserver::~CNDCuffetSyncStateObserver() {
    if (progressObserver_) {
        // The delegate is detached first, so that invalidating the observer can't call back into
        // an object that is being destroyed.
        progressObserver_->setDelegate({});
        progressObserver_->invalidate();
    }
}

void CNDCuffetSyncStateObserver::handle(CNYProgressObserver &observer) {
    update(observer.progressObserverState(), observer.totalProgress(), observer.activityLabel());
}

void CNDCuffetSyncStateObserver::update(int64_t observerState, double totalProgress,
                                        const std::optional<std::string> &label) {
    const CNYCuffetSyncState record = CNYCuffetSyncState::derive(observerState, totalProgress, label);
    const auto deviceState = settings_.deviceSyncState ? settings_.deviceSyncState() : std::nullopt;
    // A missing device state does not block the update. With an unknown one, only a completed
    // record passes, and a dropped record leaves published_ as it was.
    if (deviceState && *deviceState == kCNYDeviceSyncStateUnknown && record.syncProgressState() != 3) {
        log().log(
            3, "CNDCuffetSyncStateObserver - Asked to update progress while device sync state is unknown.  "
               "Ignoring.");
        return;
    }
    log().logf(7, "CNDCuffetSyncStateObserver _updateWithState: %@", record.description());
    if (published_ && *published_ == record)
        return;
    published_ = record;
    settings_.publish(record.plistRepresentation());
}
