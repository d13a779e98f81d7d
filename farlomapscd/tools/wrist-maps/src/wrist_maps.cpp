/*
 * Plays the steps of a script against the phone in order and counts how many exchanges went as
 * expected. The script's thread sends or waits, then sleeps on the condition variable in Run; the
 * connection's callbacks and the HendrowEnd delegate record what came under the same mutex and
 * wake it. Observers and delegate are registered before the first step, so messages that come
 * during an earlier step are already counted when a wait asks for them. Run is held by shared
 * pointers because callbacks and timers can outlast the step that started them.
 */
#include <WristMaps/wrist_maps.h>

#include <flwire/commands.h>

#include <FLConnection/device_connection.h>
#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Hendrow/sync_manager.h>
#include <Tellis/service.h>

#include <dispatch/queue.h>
#include <foundation/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace wristmaps {

namespace {

// The types the phone sends unasked.
constexpr int32_t kUnaskedTypes[] = {
    fl::FETCHED_TILE,
    fl::DID_CHANGE_ACTIVE_TILE_GROUP,
    fl::UPDATED_LOCATION,
    fl::FAILED_TO_UPDATE_LOCATION,
    fl::DID_PAUSE_LOCATION_UPDATES,
    fl::DID_RESUME_LOCATION_UPDATES,
    fl::UPDATE_NAV_ROUTE_DETAILS,
    fl::UPDATE_NAV_ROUTE_STATUS,
    fl::START_INITIAL_SYNC,
};

// The order is the carrier's own, so a script has to list the tags in that order to match.
std::string tagsOf(const fl::FLArgumentCarrier &carrier) {
    std::string tags;
    for (const auto &argument : carrier.arguments())
        tags += (tags.empty() ? "" : ",") + fl::argumentTagName(argument.tag());
    return tags.empty() ? "-" : tags;
}

// What came back, in the script's words.
std::string answerOf(const fl::ReplyPtr &reply) {
    if (!reply)
        return "failed";
    // An ERROR argument decides the answer even when other arguments came with it. If its value
    // cannot be read as an error, the reply is described by its tags like any other.
    if (const fl::FLArgument *error = reply->argumentForTag(fl::ERROR))
        if (auto value = fl::errorValue(*error))
            return platform::format("error %s %lld", value->domain(), static_cast<long long>(value->code()));
    return "reply " + tagsOf(*reply);
}

// What the maps-support end counts a sync from the phone as, for waits.
constexpr const char *kHendrowSync = "HENDROW_SYNC";

// The state the connection's queues and the script's thread share.
struct Run {
    // Guards the counts, the receipts and syncMode, and keeps printed lines whole. out is set
    // before Run is shared.
    std::mutex mutex;
    std::condition_variable changed;
    std::FILE *out = nullptr;
    std::map<std::string, size_t> unasked; // by type name
    std::set<std::string> delivered;       // the maps-support end's payloads the phone has
    // A script without a sync step answers START_INITIAL_SYNC with the marker.
    std::string syncMode = "marker";

    // The caller holds the mutex; locking here would deadlock, since std::mutex is not recursive.
    // The flush makes a line visible at once even when out is a pipe or a file.
    void print(const std::string &line) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
};

// Turns the callbacks of the maps-support service into entries in Run: incoming messages raise a
// count, receipts add an identifier. It sends nothing itself; writeBack does that.
class HendrowEnd : public tellis::TellisServiceDelegate {
public:
    explicit HendrowEnd(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &,
                         const platform::Value &message, const std::string &,
                         const tellis::TellisMessageContext &) override {
        std::string keys;
        if (const auto *fields = message.asDictionary())
            for (const auto &[key, value] : *fields)
                keys += (keys.empty() ? "" : ",") + key;
        std::lock_guard lock(run_->mutex);
        // The count shares the map with the message type names, so "wait 1 HENDROW_SYNC" goes
        // through the same code as other waits. A message that is no dictionary counts too and
        // prints "-".
        ++run_->unasked[kHendrowSync];
        run_->print("hendrow " + (keys.empty() ? std::string("-") : keys));
        run_->changed.notify_all();
    }
    void hasBeenDelivered(tellis::TellisService &, const tellis::TellisAccount &,
                          const std::string &identifier, const tellis::TellisMessageContext &) override {
        std::lock_guard lock(run_->mutex);
        // Kept in a set, so a receipt that arrives before writeBack starts waiting is still found.
        run_->delivered.insert(identifier);
        run_->changed.notify_all();
    }

private:
    std::shared_ptr<Run> run_;
};

// The marker is an argument tagged DATA with no value set. Modes other than "error" get it, so the
// caller has to sort out "silence" first.
fl::ReplyPtr syncAnswer(const std::string &mode) {
    auto reply = std::make_shared<fl::FLReply>();
    if (mode == "error") {
        reply->addArgument(fl::argumentWithErrorValue(platform::Error("WristMapsErrorDomain", 2), fl::ERROR));
    } else {
        fl::FLArgument marker;
        marker.setTag(fl::DATA);
        reply->addArgument(marker);
    }
    return reply;
}

// The request of a send step, or none (the reason printed).
fl::MessagePtr requestOf(const Step &step, Run &run) {
    // The JSON becomes bytes and the bytes become a message again, so either step can fail; the
    // printed reason tells which one did.
    auto bytes = flwire::encode(step.json);
    auto message = bytes ? protobuf::ProtoMessage::fromData<fl::FLMessage>(*bytes) : std::nullopt;
    if (!message) {
        std::lock_guard lock(run.mutex);
        run.print(step.name + ": " +
                  (bytes ? std::string("Invalid message data") : bytes.error().localizedDescription()));
        return nullptr;
    }
    if (step.compressed) {
        // A copy, taken before clearArguments empties the message; the arguments are then added
        // back in the same order with compression.
        auto arguments = message->arguments();
        message->clearArguments();
        for (const auto &argument : arguments)
            message->addArgument(argument, fl::BZIP2);
    }
    return std::make_shared<fl::FLMessage>(std::move(*message));
}

// Runs one send step; true when its answer was the expected one.
bool send(fl::FLDeviceConnection &connection, const Step &step, const std::shared_ptr<Run> &run) {
    auto request = requestOf(step, *run);
    // A request that could not be built counts against the script, even where it expects "failed".
    if (!request)
        return false;
    std::string answer;
    // No reply handler is passed and nothing is waited for: the step is done once sendMessage
    // returns.
    if (step.expected == "none") {
        connection.sendMessage(request, std::nullopt);
        answer = "none";
    } else {
        // Empty until the handler runs, which tells "no answer yet" from the answer "failed".
        // Shared, because the handler holds it as well.
        auto came = std::make_shared<std::optional<std::string>>();
        connection.sendMessage(request, std::nullopt,
                               [run, came](fl::ReplyPtr reply, std::optional<platform::Error>) {
                                   // Writing under the mutex keeps the wake-up from falling
                                   // between the waiter's check and its sleep.
                                   std::lock_guard lock(run->mutex);
                                   *came = answerOf(reply);
                                   run->changed.notify_all();
                               });
        std::unique_lock lock(run->mutex);
        // This wait has no limit of its own; it ends when the connection calls the handler, with a
        // null reply on failure.
        run->changed.wait(lock, [&] { return came->has_value(); });
        answer = **came;
    }
    // The whole text has to match, so "reply DATA" does not accept a reply that carries a second
    // tag.
    const bool expected = answer == step.expected;
    std::lock_guard lock(run->mutex);
    run->print(step.name + ": " + answer + (expected ? " as expected" : ", expected " + step.expected));
    return expected;
}

// Waits, holding `lock` on the run's mutex, until `done` or kWaitLimitSeconds of the platform clock.
template <typename Done>
void waitLimited(const std::shared_ptr<Run> &run, std::unique_lock<std::mutex> &lock, Done done) {
    // Shared with the timer, which is not cancelled and may fire after this function has returned.
    // It then sets a flag nobody reads, and a later waiter it wakes just checks its own condition
    // again.
    auto timedOut = std::make_shared<bool>(false);
    platform::Queue::global()->asyncAfter(platform::seconds(kWaitLimitSeconds), [run, timedOut] {
        std::lock_guard timing(run->mutex);
        *timedOut = true;
        run->changed.notify_all();
    });
    run->changed.wait(lock, [&] { return *timedOut || done(); });
}

bool wait(const Step &step, const std::shared_ptr<Run> &run) {
    std::unique_lock lock(run->mutex);
    // Counts run from the start of the script and are not reset by a wait. After "wait 2
    // FETCHED_TILE", a second "wait 2" passes at once and "wait 3" needs one more message.
    waitLimited(run, lock, [&] { return run->unasked[step.name] >= step.count; });
    const size_t came = run->unasked[step.name];
    const bool expected = came >= step.count;
    run->print(platform::format("wait %s: %zu came", step.name, came) +
               (expected ? " as expected" : platform::format(", expected %zu", step.count)));
    return expected;
}

// Sends the wrist's change to the phone's maps-support end; true once the phone has it.
bool writeBack(tellis::TellisService &hendrow, const Step &step, const std::shared_ptr<Run> &run) {
    std::string identifier;
    platform::Error error;
    // Sent before the mutex is taken, so the delegate can record a receipt meanwhile. The
    // identifier filled in here is the one hasBeenDelivered is matched against.
    const bool sent = hendrow.sendMessage(
        step.change, {tellis::TellisDefaultPairedDevice}, tellis::TellisPriorityDefault,
        platform::Value::dictionary({{tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true}}),
        &identifier, &error);
    std::unique_lock lock(run->mutex);
    if (!sent) {
        run->print(step.name + ": not sent (" + error.localizedDescription() + "), expected delivered");
        return false;
    }
    // The outcome is read again from the set afterwards, since the wait also ends on the time
    // limit.
    waitLimited(run, lock, [&] { return run->delivered.count(identifier) > 0; });
    const bool delivered = run->delivered.count(identifier) > 0;
    run->print(step.name + (delivered ? ": delivered as expected" : ": not delivered, expected delivered"));
    return delivered;
}

} // namespace

int runScript(const std::vector<Step> &steps, std::FILE *out) {
    auto run = std::make_shared<Run>();
    run->out = out;
    auto connection = fl::FLDeviceConnection::create();
    // The observers hold the connection weakly; a strong pointer inside a handler the connection
    // keeps would be a cycle that never frees it.
    std::weak_ptr<fl::FLDeviceConnection> weak = connection;
    for (int32_t type : kUnaskedTypes)
        connection->addMessageObserverForType(type, [run, weak](fl::MessagePtr message) {
            const std::string name = fl::messageTypeName(message->type());
            std::string mode;
            {
                std::lock_guard lock(run->mutex);
                ++run->unasked[name];
                // Copied under the lock, so the mode printed is the mode used even if a sync step
                // changes it right after. The reply goes out after the lock is released.
                mode = run->syncMode;
                run->print("message " + name + " " + tagsOf(*message) +
                           (message->type() == fl::START_INITIAL_SYNC ? " answered " + mode : ""));
                run->changed.notify_all();
            }
            auto self = weak.lock();
            // In silence mode the message is still counted and printed, and no reply is sent.
            if (self && message->type() == fl::START_INITIAL_SYNC && mode != "silence")
                self->sendReply(syncAnswer(mode), message, std::nullopt);
        });
    auto hendrow = tellis::TellisService::create(kHDWService);
    auto hendrowEnd = std::make_shared<HendrowEnd>(run);
    // A serial queue runs the delegate's callbacks one at a time, in order.
    hendrow->addDelegate(hendrowEnd, platform::Queue::serial("com.corvane.wrist-maps.hendrow"));

    size_t exchanges = 0, expected = 0;
    for (const Step &step : steps) {
        // A sync step changes state without exchanging anything, so it leaves both totals alone.
        if (step.kind == Step::Kind::Sync) {
            std::lock_guard lock(run->mutex);
            run->syncMode = step.name;
            continue;
        }
        ++exchanges;
        switch (step.kind) {
        case Step::Kind::Send:
            expected += send(*connection, step, run);
            break;
        case Step::Kind::WriteBack:
            expected += writeBack(*hendrow, step, run);
            break;
        case Step::Kind::Wait:
            expected += wait(step, run);
            break;
        case Step::Kind::Sync:
            break;
        }
    }
    std::lock_guard lock(run->mutex);
    run->print(platform::format("wrist-maps: %zu of %zu as expected", expected, exchanges));
    // A script with no exchanges prints "0 of 0" and succeeds.
    return expected == exchanges ? 0 : 1;
}

} // namespace wristmaps
