// The requests outside any service: delivery statistics, the initial-sync marks and key rolls.
#include <Tellis/client_transport.h>
#include <Tellis/delivery_stats.h>
#include <Tellis/key_rolling.h>

#include "../common/protocol.h"

#include <foundation/notification_center.h>

#include <mutex>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Starts a control request: a message that so far holds only its operation name, to which callers
// add their fields.
xpc::Message op(const char *name) {
    xpc::Message m;
    m.setString(proto::kOp, name);
    return m;
}

// A roll request that outlives a daemon restart: asked again of the next daemon until an answer
// comes, and answered once.
class RollRequest : public std::enable_shared_from_this<RollRequest> {
public:
    // The request must already be owned by a shared_ptr, since weak_from_this() and
    // shared_from_this() depend on it. The handler holds it weakly because the request owns the
    // transport that stores the handler; a strong capture would form a cycle.
    void start() {
        transport_ = makeClientTransport();
        std::weak_ptr<RollRequest> w = weak_from_this();
        transport_->setHandlers(nullptr, [w] {
            if (auto self = w.lock())
                self->ask();
        });
        ask();
    }

private:
    // The pending reply holds the request strongly. After a failed reply that hold is gone, and
    // only the list in requests() keeps the request alive until the next ask.
    void ask() {
        auto self = shared_from_this();
        transport_->requestAsync(op(proto::kOpRollKeys), [self](Result<xpc::Message> reply) {
            if (!reply.ok())
                return; // the daemon went away: asked again when the next one is there
            // Two asks can overlap around a restart and both be answered; the once_flag lets only
            // the first close the transport and post the notification. A reply without the rolled
            // field counts as not rolled.
            std::call_once(self->answered_, [self, rolled = reply->boolean(proto::kRolled).value_or(false)] {
                self->transport_->close();
                if (rolled)
                    Queue::main()->async([] {
                        NotificationCenter::defaultCenter().post(TellisKeyRollingCompleteNotification);
                    });
                // Drops the list's reference. The lambda's own copy of self keeps the object valid
                // until this block has finished.
                std::lock_guard lock(mutex());
                std::erase(requests(), self);
            });
        });
    }

    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }

public:
    // Requests in progress live here until answered.
    static std::vector<std::shared_ptr<RollRequest>> &requests() {
        // The accessor takes no lock itself; keep() and the erase in ask() both hold mutex()
        // around their use of the list.
        static std::vector<std::shared_ptr<RollRequest>> r;
        return r;
    }
    static void keep(std::shared_ptr<RollRequest> request) {
        std::lock_guard lock(mutex());
        requests().push_back(std::move(request));
    }

private:
    std::shared_ptr<ClientTransport> transport_;
    std::once_flag answered_;
};

} // namespace

// A failed request, a missing field or a field of another type all give the completion an empty
// dictionary, so it is called with a dictionary in each case. A null queue means the main queue.
void TellisGetDeliveryStatsWithCompletionBlock(QueueRef queue,
                                               std::function<void(const Value &)> completion) {
    controlRequest(op(proto::kOpStats), queue ? queue : Queue::main(), [completion](Result<Value> reply) {
        const Value *stats = reply.ok() ? reply->find(proto::kStats) : nullptr;
        completion(stats && stats->isDictionary() ? *stats : Value::dictionary());
    });
}

// Posts the mark and waits for no answer, so the caller learns nothing of a failure. The transport
// is made for this one message and closed after it.
void TellisInitialLocalSyncStarted() {
    auto transport = makeClientTransport();
    xpc::Message m = op(proto::kOpSyncMark);
    m.setString(proto::kMark, "started");
    transport->post(std::move(m));
    transport->close();
}

void TellisInitialLocalSyncCompleted(bool success) {
    auto transport = makeClientTransport();
    xpc::Message m = op(proto::kOpSyncMark);
    m.setString(proto::kMark, "completed");
    m.setBool(proto::kSuccess, success);
    transport->post(std::move(m));
    transport->close();
}

// The request is put in the list before it starts, so that it has an owner from the first ask on
// and survives the return of this function.
void TellisSecurityKeyRollingRollKeys() {
    auto request = std::make_shared<RollRequest>();
    RollRequest::keep(request);
    request->start();
}

} // namespace tellis
