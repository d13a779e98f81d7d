/*
 * Runs a sync activity's side of the exchange from a script instead of real work. start() seeds
 * the begin counters from the record, then opens the listener; accept() turns each incoming
 * connection into a served one whose begin calls land in begin(). That picks the script entry,
 * appends a line to the record and queues the steps, which runStep() performs one after another.
 * The mutex guards the counters and the connection list, while the script never changes after
 * construction and is read without it.
 */
#include <SyncActivity/scripted_activity.h>

#include <Concordel/activity_endpoint.h>
#include <Concordel/activity_interface.h>
#include <Concordel/sync_coordinator.h>
#include <Concordel/sync_options.h>

#include <foundation/append_file.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/log.h>

#include <cmath>
#include <unistd.h>

namespace syncactivity {

namespace {

void note(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Notice, "sync-activity", text);
}

// JSON has no NaN number, so the script spells it as the text "nan". Other values that are not
// numbers count as 0.
double progressOf(const platform::Value &value) {
    if (const std::string *text = value.asText(); text && *text == "nan")
        return NAN;
    return value.asDouble().value_or(0);
}

} // namespace

std::string scriptPath(const std::string &serviceName) {
    return "/var/db/syncactivity/" + serviceName + ".json";
}
std::string recordPath(const std::string &serviceName) {
    return "/var/db/syncactivity/" + serviceName + ".record";
}

// Only text ended by a newline is parsed, so an unfinished last line is left out, and a line that
// is not valid JSON is skipped. An unreadable file gives an empty list.
std::vector<platform::Value> ScriptedActivity::recorded(const std::string &record) {
    std::vector<platform::Value> lines;
    auto bytes = platform::files::readFile(record);
    if (!bytes.ok())
        return lines;
    std::string text(bytes->begin(), bytes->end());
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        if (auto line = platform::json::read(std::string_view(text).substr(from, end - from)); line.ok())
            lines.push_back(*line);
    return lines;
}

platform::Result<std::shared_ptr<ScriptedActivity>>
ScriptedActivity::start(const std::string &serviceName, platform::Value script, std::string record) {
    // The constructor is private, so std::make_shared cannot reach it.
    auto activity =
        std::shared_ptr<ScriptedActivity>(new ScriptedActivity(std::move(script), std::move(record)));
    // Numbering goes on where an earlier process stopped: with three lines in the record, the next
    // begin has index 3 and follows starts[3]. No lock is needed, as the listener does not run
    // yet.
    activity->begins_ = activity->record_.empty() ? 0 : recorded(activity->record_).size();
    activity->nextBegin_ = activity->begins_;
    auto listener = platform::xpc::Listener::create(serviceName, activity->queue_);
    if (!listener.ok())
        return listener.error();
    activity->listener_ = std::move(listener).value();
    // The object owns the listener, so a strong pointer in the listener's handler would form a
    // cycle and keep the destructor from running.
    std::weak_ptr<ScriptedActivity> weak = activity;
    activity->listener_->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (auto self = weak.lock(); self && event.connection)
            self->accept(event.connection);
    });
    activity->listener_->resume();
    return activity;
}

ScriptedActivity::ScriptedActivity(platform::Value script, std::string record)
    : script_(std::move(script)), record_(std::move(record)),
      queue_(platform::Queue::serial("sync-activity")) {}

ScriptedActivity::~ScriptedActivity() {
    // The listener is null when start() failed to create it and drops the half-built object.
    if (listener_)
        listener_->cancel();
    // The list is emptied under the lock but invalidated outside it, because the invalidated
    // handler in accept() locks the same non-recursive mutex.
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (const auto &connection : connections)
        connection->invalidate();
}

size_t ScriptedActivity::beginCount() {
    std::lock_guard lock(mutex_);
    return begins_;
}

void ScriptedActivity::accept(const platform::xpc::ConnectionRef &connection) {
    auto served = CNYServeActivityConnection(
        connection, weak_from_this(),
        {.refused =
             [](const std::optional<platform::xpc::PeerIdentity> &) {
                 note("refused a peer without " + std::string(kCNYSchedulerEntitlement));
             },
         .begin = [this](const CNYServedActivityConnection &asking,
                         const platform::xpc::Invocation &call) { begin(asking, call); },
         .invalidated =
             [this](const CNYServedActivityConnection &gone) {
                 std::lock_guard lock(mutex_);
                 std::erase_if(connections_, [&](const auto &held) { return held == gone; });
             }});
    if (!served)
        return;
    {
        std::lock_guard lock(mutex_);
        // Stored before resume(), so that an invalidation arriving at once finds the entry it has
        // to erase.
        connections_.push_back(served);
    }
    served->resume();
}

void ScriptedActivity::begin(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
                             const platform::xpc::Invocation &call) {
    size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // The index is claimed under the lock, so two begins at the same time follow different
        // starts.
        index = nextBegin_++;
    }
    auto options =
        CNYSyncOptions::decode(call.arguments().empty() ? platform::Value() : call.arguments()[0].value);
    // The line holds "start" alone when the options do not decode; otherwise "dryRun" and
    // "testInput" are added, the latter null if the caller gave none.
    platform::Value::Dictionary line{{"start", static_cast<long long>(index)}};
    if (options) {
        line["dryRun"] = options->dryRun;
        line["testInput"] = options->testInput.value_or(platform::Value());
    }
    // The folder is the part of the path before its last slash. The newline written after each
    // line is what recorded() needs to see it as complete.
    if (!record_.empty())
        if (auto text = platform::json::write(platform::Value(line)); text.ok()) {
            (void)platform::files::createFolder(record_.substr(0, record_.rfind('/')));
            (void)recordFile_.append(record_, *text + "\n");
        }
    {
        // Counted once recorded, so a count read back finds its line.
        std::lock_guard lock(mutex_);
        ++begins_;
    }
    note("begin " + std::to_string(index));
    const auto *starts = script_["starts"].asArray();
    // With two entries in "starts", begins 0 and 1 follow them and begin 2 onwards follows
    // "default". Without a "starts" array each begin follows "default".
    const platform::Value &start = starts && index < starts->size() ? (*starts)[index] : script_["default"];
    const auto *steps = start["steps"].asArray();
    if (!steps)
        return;
    // The block owns copies of the call and the steps and a strong pointer to this object, so they
    // outlive begin().
    queue_->async([self = shared_from_this(), connection, call, steps = *steps] {
        self->runStep(connection, call, steps, 0);
    });
}

void ScriptedActivity::runStep(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
                               const platform::xpc::Invocation &call, const platform::Value::Array &steps,
                               size_t index) {
    if (index >= steps.size())
        return;
    const platform::Value &step = steps[index];
    const double after = step["after"].asDouble().value_or(0);
    // A delayed step runs after this call has returned, so it looks itself up in its own copy of
    // the steps rather than through the reference above.
    auto act = [self = shared_from_this(), connection, call, steps, index] {
        const platform::Value &current = steps[index];
        // One step does one thing: the keys are tried in this order, so a step with both
        // "progress" and "reply" only reports progress.
        if (const platform::Value *progress = current.find("progress"))
            connection->remoteObjectProxy()->call(kCNYDidUpdateProgress,
                                                  {platform::Value(progressOf(*progress))});
        else if (current["completeSending"].asBool().value_or(false))
            connection->remoteObjectProxy()->call(kCNYDidCompleteSending, {});
        else if (const platform::Value *reply = current.find("reply")) {
            // Stays a null value unless the step has an "error"; an error that leaves out its code
            // gets 1.
            platform::Value error;
            if (const platform::Value *described = current.find("error"))
                error = platform::Error((*described)["domain"].textOr("SyncActivityErrorDomain"),
                                        (*described)["code"].asInt64().value_or(1))
                            .toValue();
            const platform::xpc::Arguments answer{platform::Value(reply->asBool().value_or(false)), error};
            call.reply(answer);
            if (current["twice"].asBool().value_or(false))
                call.reply(answer);
        } else if (current["crash"].asBool().value_or(false)) {
            // _exit skips destructors and exit handlers, so the connections are not invalidated in
            // an orderly way first.
            note("crashing as scripted");
            ::_exit(70);
        }
        // The next step is looked at only after this one has acted, so delays add up: steps with
        // "after" 5 and then 2 act 5 and 7 seconds from the start.
        self->runStep(connection, call, steps, index + 1);
    };
    // Steps without a delay run on directly in the same queue block. During a delay the queue is
    // free, so another begin's steps may run in between.
    if (after > 0)
        queue_->asyncAfter(platform::seconds(after), std::move(act));
    else
        act();
}

} // namespace syncactivity
