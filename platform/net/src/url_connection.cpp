// Run-loop connections on the shared engine. Events wait, in order, in one queue that a run-loop
// source per schedule drains (the first schedule is signalled; events wait until one exists); a
// server-trust challenge blocks the handshake on the engine thread until the delegate answers on
// its run loop. Queued events never own the connection's state, and an ended connection queues
// nothing more, so a connection cancelled (or left by its delegate) while its transfer still ends
// lets itself go.
#include <net/url_connection.h>

#include "basic_challenge.h"
#include "exchange.h"
#include "request_rules.h"

#include <net/url_error.h>

#include <security/trust.h>

#include <deque>
#include <future>
#include <mutex>

namespace platform::net {

namespace {

// For server trust, UseCredential accepts the chain on the delegate's word, ContinueWithout falls
// back to the default evaluation and Cancel stops the transfer.
enum class Answer { UseCredential, ContinueWithout, Cancel };

// Carries the delegate's answer from its run loop to the engine thread waiting in judgeTrust. The
// first answer counts.
class Challenge : public URLAuthenticationChallenge {
public:
    explicit Challenge(URLProtectionSpace space) : space_(std::move(space)) {}
    const URLProtectionSpace &protectionSpace() const override { return space_; }
    void useCredential(const URLCredential &) override { answer(Answer::UseCredential); }
    void continueWithoutCredential() override { answer(Answer::ContinueWithout); }
    void cancel() override { answer(Answer::Cancel); }
    // Can be taken once only, as std::promise throws on a second get_future.
    std::future<Answer> future() { return promise_.get_future(); }
    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        // A second set_value would throw. The delegate may answer twice, or answer while
        // URLConnection::cancel does so from another thread; later answers are ignored.
        if (answered_)
            return;
        answered_ = true;
        promise_.set_value(a);
    }

private:
    URLProtectionSpace space_;
    std::mutex mutex_;
    bool answered_ = false;
    std::promise<Answer> promise_;
};

} // namespace

// Everything a load needs, shared by the connection and the engine callbacks. While loading, the
// connection owns the state and the state owns the connection through loading; release breaks that
// cycle, so each path that ends a load must reach it.
struct URLConnection::State : std::enable_shared_from_this<URLConnection::State> {
    std::weak_ptr<URLConnectionDelegate> delegate;
    struct Schedule {
        RunLoop *loop;
        std::string mode;
        RunLoopSource source;
    };
    // Guards the fields below. It is not recursive and is released before an event or delegate
    // method runs, since those may call back into the connection.
    std::mutex mutex;
    std::vector<Schedule> schedules;
    // In order, run by whichever scheduled source fires. The events get the state as an argument
    // and never own it: a queue that is never drained again must not keep its connection alive.
    std::deque<std::function<void(State &)>> events;
    std::shared_ptr<URLConnection> loading; // keeps the connection alive while it loads
    std::shared_ptr<detail::Exchange> exchange;
    // Set while judgeTrust waits, so that cancel can answer it and free the engine thread.
    std::shared_ptr<Challenge> challenge;
    bool cancelled = false;
    bool started = false;
    bool ended = false; // released: later events are dropped
    bool hopIsRedirect = false;
    int redirects = 0;
    // A 401 reply that asks for Basic authentication: held back until the delegate answers.
    std::optional<HTTPURLResponse> challenged;
    Data challengedBody;
    std::string challengeRealm;
    // Counts credentials already tried, and is shown to the delegate as the number of previous
    // failures.
    int basicFailures = 0;
    size_t maximumReplyLength = size_t(64) << 20;

    // Queues a delegate event for the run loop; it is dropped if the connection is cancelled
    // or ended before it runs.
    using Event = std::function<void(URLConnection &, URLConnectionDelegate &)>;
    void post(Event event) {
        enqueue([event = std::move(event)](State &s) { s.deliver(event); });
    }
    // Runs a delegate event unless the connection was cancelled, ended or lost its delegate;
    // says whether it ran.
    bool deliver(const Event &event) {
        std::shared_ptr<URLConnection> connection;
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return false;
            // The copy keeps the connection alive through the event, even if the delegate cancels
            // it there. After release it is null, which is how an ended connection is recognised
            // below.
            connection = loading;
        }
        auto d = delegate.lock();
        if (!connection || !d)
            return false;
        event(*connection, *d);
        return true;
    }
    void enqueue(std::function<void(State &)> block) {
        std::lock_guard lock(mutex);
        if (cancelled || ended)
            return;
        events.push_back(std::move(block));
        // One source is enough, because whichever fires drains the whole queue. Without a schedule
        // the event waits until scheduleInRunLoop signals for it.
        if (!schedules.empty())
            schedules.front().source.signal();
    }
    // Runs on a scheduled loop's thread, in a scheduled mode.
    void drain() {
        for (;;) {
            std::function<void(State &)> next;
            {
                // Takes one event at a time and runs it unlocked, so it may queue more or cancel.
                // A release in the middle empties the queue and so ends the loop.
                std::lock_guard lock(mutex);
                if (events.empty())
                    return;
                next = std::move(events.front());
                events.pop_front();
            }
            next(*this);
        }
    }
    // The last event releases the connection after it ran, whether or not its delegate still
    // exists: a connection whose delegate went away must still let itself go.
    void end() {
        // Uses enqueue and not post, because deliver refuses to run once the delegate is gone.
        enqueue([](State &s) {
            bool cancelledMeanwhile;
            {
                std::lock_guard lock(s.mutex);
                // A cancelled connection is released by cancel itself.
                cancelledMeanwhile = s.cancelled;
            }
            if (!cancelledMeanwhile)
                s.release();
        });
    }
    // Drops the self-reference outside the lock: it may be the connection's last owner.
    // Ended connections leave their run loops' modes empty again, and nothing is queued after.
    void release() {
        // These two are declared before the lock and so destroyed after it is released. Destroying
        // last may destroy the connection and this state, mutex included. Calling release again is
        // harmless, as the swaps then find nothing.
        std::shared_ptr<URLConnection> last;
        std::deque<std::function<void(State &)>> dropped;
        std::lock_guard lock(mutex);
        ended = true;
        last.swap(loading);
        dropped.swap(events);
        // The exchange's callbacks own this state, so keeping the exchange would keep both alive.
        exchange.reset();
        for (auto &s : schedules)
            s.source.invalidate();
    }
    void fail(Error e) {
        // The error is queued ahead of the release, so the delegate hears it while the connection
        // still exists. After a cancel both are dropped.
        post([e](URLConnection &c, URLConnectionDelegate &d) { d.didFailWithError(c, e); });
        end();
    }
    void startHop(URLRequest request);
    void runHop(URLRequest request);
    bool judgeTrust(const std::vector<Data> &chain, const std::string &host, int port);
    void offerBasicChallenge(const URLRequest &request);
};

// Called from onDone when the whole 401 reply has been held back; challenged must be set, as it is
// dereferenced below. The outcome is a retry with a credential, delivery of the held reply, or a
// failure.
void URLConnection::State::offerBasicChallenge(const URLRequest &request) {
    std::optional<HTTPURLResponse> response;
    Data body;
    std::string realm;
    int failures;
    {
        std::lock_guard lock(mutex);
        // Swapping empties the held reply, so it is used once and does not mix with the next hop's
        // data.
        response.swap(challenged);
        body.swap(challengedBody);
        realm = challengeRealm;
        failures = basicFailures;
    }
    auto self = shared_from_this();
    // Hands over the held 401 like any other reply: response, body if there is one, finish, then
    // release.
    auto deliverReply = [self, response = *response, body] {
        self->post([response, body](URLConnection &c, URLConnectionDelegate &d) {
            d.didReceiveResponse(c, response);
            if (!body.empty())
                d.didReceiveData(c, body);
            d.connectionDidFinishLoading(c);
        });
        self->end();
    };
    // Once the attempts are used up the delegate is not asked again and receives the last 401 as
    // the reply.
    if (failures >= kMaximumBasicCredentialAttempts)
        return deliverReply();
    using Answer = detail::BasicChallenge::Answer;
    auto c = std::make_shared<detail::BasicChallenge>(
        detail::basicProtectionSpace(request.url(), realm), failures,
        [self, request, deliverReply](Answer answer, const URLCredential &credential) {
            switch (answer) {
            case Answer::UseCredential: {
                {
                    std::lock_guard lock(self->mutex);
                    // Counted before the retry: the first 401 reports 0 failures, and if the
                    // credential is rejected the next one reports 1.
                    ++self->basicFailures;
                }
                // The retry is a complete new hop, with its own checks, resolving and exchange.
                return self->startHop(detail::withBasicCredential(request, credential));
            }
            case Answer::ContinueWithout:
                return deliverReply();
            case Answer::Cancel:
                // Cancelling the challenge reports an error to the delegate, unlike
                // URLConnection::cancel, which ends without a delegate event.
                return self->fail(urlError(URLErrorCancelled, detail::wireURL(request.url())));
            }
        });
    // Calls deliver directly, because post would not tell whether the delegate was asked.
    enqueue([c](State &s) {
        const bool asked = s.deliver([&c](URLConnection &conn, URLConnectionDelegate &del) {
            if (del.canAuthenticateAgainstProtectionSpace(conn, c->protectionSpace()))
                del.didReceiveAuthenticationChallenge(conn, c);
            else
                c->continueWithoutCredential();
        });
        // Nobody left to ask: the reply is delivered as it came (to no one) and the connection ends.
        if (!asked)
            c->continueWithoutCredential();
    });
}

void URLConnection::State::startHop(URLRequest request) {
    auto self = shared_from_this();
    // Off the caller's thread, since prepareExchange may block while resolving. The captured self
    // keeps the state alive until the hop has run.
    Queue::global()->async([self, request = std::move(request)] { self->runHop(request); });
}

// Decides whether the handshake may go on. It runs on the engine thread and blocks there until the
// delegate answers from its run loop; with no delegate the default evaluation decides at once.
bool URLConnection::State::judgeTrust(const std::vector<Data> &chain, const std::string &host, int port) {
    auto d = delegate.lock();
    if (!d)
        return detail::evaluateServerTrust(chain, host);
    std::vector<security::CertificateRef> certs;
    for (const auto &der : chain)
        if (auto c = security::Certificate::fromDER(der))
            certs.push_back(std::move(c));
    auto trust = security::Trust::create(std::move(certs), security::TrustPolicy::ssl(host));
    if (!trust.ok())
        return false;
    URLProtectionSpace space{host,         port, "https", std::nullopt, kURLAuthenticationMethodServerTrust,
                             std::nullopt, true, *trust};
    auto c = std::make_shared<Challenge>(space);
    // Taken before the challenge is shared, so an early answer is not lost.
    auto answer = c->future();
    {
        std::lock_guard lock(mutex);
        // Checked under the lock that stores the challenge: a cancel has either set the flag
        // already, or will find the challenge and answer it. Otherwise the wait below might never
        // end.
        if (cancelled)
            return false;
        challenge = c;
    }
    post([c](URLConnection &conn, URLConnectionDelegate &del) {
        if (del.canAuthenticateAgainstProtectionSpace(conn, c->protectionSpace()))
            del.didReceiveAuthenticationChallenge(conn, c);
        else
            c->continueWithoutCredential();
    });
    // Waits without holding the mutex, which drain and cancel both need. The delegate's loop has
    // to run in a scheduled mode for the question to reach it.
    const Answer a = answer.get();
    {
        std::lock_guard lock(mutex);
        challenge.reset();
    }
    switch (a) {
    case Answer::UseCredential:
        return true;
    case Answer::ContinueWithout:
        return detail::evaluateServerTrust(chain, host);
    case Answer::Cancel:
        break;
    }
    std::shared_ptr<detail::Exchange> ex;
    {
        std::lock_guard lock(mutex);
        // Copied under the lock and cancelled outside it; it is null if the connection was
        // released in the meantime.
        ex = exchange;
    }
    if (ex)
        detail::Engine::shared().cancel(ex, URLErrorCancelled);
    return false;
}

// Prepares one hop, wires the engine's callbacks to the event queue and starts the exchange.
// Settings not filled in here keep the HopSettings defaults, so there are no additional headers
// and the resource deadline is kForever.
void URLConnection::State::runHop(URLRequest request) {
    detail::HopSettings settings;
    settings.cookies = &HTTPCookieStorage::sharedHTTPCookieStorage();
    settings.requestTimeout = request.timeoutInterval();
    {
        std::lock_guard lock(mutex);
        settings.maximumReplyLength = maximumReplyLength;
    }
    auto prepared = detail::prepareExchange(request, settings);
    if (!prepared.ok())
        return fail(prepared.error());
    auto ex = std::move(prepared).value();
    auto self = shared_from_this();
    // Host and port are copied in; capturing ex in its own callback would make it own itself.
    ex->trust = [self, host = ex->host, port = ex->port](const std::vector<Data> &chain) {
        return self->judgeTrust(chain, host, port);
    };
    ex->onResponse = [self, request](const detail::ExchangeReply &reply) {
        if (request.HTTPShouldHandleCookies())
            HTTPCookieStorage::sharedHTTPCookieStorage().setCookiesFromResponseHeaders(reply.headers,
                                                                                       request.url());
        HTTPURLResponse response(request.url(), reply.status, reply.headers);
        const bool redirect =
            detail::isRedirectStatus(reply.status) && response.valueForHTTPHeaderField("Location");
        // A realm means the reply asks for Basic authentication. Such a reply is stored instead of
        // posted, because a retry may replace it.
        const auto realm = redirect ? std::nullopt : detail::basicChallengeRealm(reply.status, reply.headers);
        {
            std::lock_guard lock(self->mutex);
            self->hopIsRedirect = redirect;
            if (realm) {
                self->challenged = response;
                self->challengeRealm = *realm;
            }
        }
        if (!redirect && !realm)
            self->post([response](URLConnection &c, URLConnectionDelegate &d) {
                d.didReceiveResponse(c, response);
            });
    };
    ex->onData = [self](const char *data, size_t size) {
        {
            std::lock_guard lock(self->mutex);
            if (self->hopIsRedirect)
                return;
            if (self->challenged) {
                // The body is kept with its reply, in case the delegate declines and gets the 401
                // after all.
                self->challengedBody.insert(self->challengedBody.end(), data, data + size);
                return;
            }
        }
        Data piece(data, data + size);
        self->post([piece](URLConnection &c, URLConnectionDelegate &d) { d.didReceiveData(c, piece); });
    };
    // Picks what follows the transfer: an error fails, a held 401 goes to the delegate as a
    // challenge, a plain reply finishes, and a redirect is offered to the delegate unless there
    // were too many.
    ex->onDone = [self, request](Result<detail::ExchangeReply> outcome) {
        if (!outcome.ok())
            return self->fail(outcome.error());
        bool redirect;
        bool heldChallenge;
        int count;
        {
            std::lock_guard lock(self->mutex);
            redirect = self->hopIsRedirect;
            heldChallenge = self->challenged.has_value();
            // Only redirects are counted; a retry with a credential does not use up the allowance
            // of 16.
            count = redirect ? ++self->redirects : self->redirects;
        }
        if (heldChallenge)
            return self->offerBasicChallenge(request);
        if (!redirect) {
            self->post([](URLConnection &c, URLConnectionDelegate &d) { d.connectionDidFinishLoading(c); });
            return self->end();
        }
        if (count > detail::kMaxRedirects)
            return self->fail(urlError(URLErrorHTTPTooManyRedirects, detail::wireURL(request.url())));
        HTTPURLResponse reply(request.url(), outcome->status, outcome->headers);
        auto next = detail::redirectRequest(request, reply);
        self->enqueue([reply, next](State &s) {
            const bool asked = s.deliver([&s, &reply, &next](URLConnection &c, URLConnectionDelegate &d) {
                // With no usable Location next is empty, so the delegate is not asked and the
                // redirect reply itself is delivered as the result.
                std::optional<URLRequest> answer = next ? d.willSendRequest(c, *next, &reply) : std::nullopt;
                if (answer)
                    return s.startHop(std::move(*answer));
                // Stopped: the redirect response is the reply.
                d.didReceiveResponse(c, reply);
                d.connectionDidFinishLoading(c);
                // Can release directly, since this already runs on the scheduled loop and is the
                // last event.
                s.release();
            });
            // Nobody left to ask: the connection ends here.
            if (!asked)
                s.end();
        });
    };
    {
        std::lock_guard lock(mutex);
        // Cancelled while resolving: the exchange is dropped unstarted, and cancel has already
        // released the connection.
        if (cancelled)
            return;
        // Clears what the previous hop left, so its redirect flag or held reply cannot swallow
        // this hop's data.
        hopIsRedirect = false;
        challenged.reset();
        challengedBody.clear();
        exchange = ex;
    }
    detail::Engine::shared().start(ex);
}

// With startImmediately the events arrive on the calling thread's run loop, so that thread must
// run its loop in the default mode.
std::shared_ptr<URLConnection>
URLConnection::connectionWithRequest(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
                                     bool startImmediately) {
    std::shared_ptr<URLConnection> c(new URLConnection(std::move(request), std::move(delegate)));
    if (startImmediately) {
        c->scheduleInRunLoop(RunLoop::current(), RunLoop::kDefaultMode);
        c->start();
    }
    return c;
}

URLConnection::URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate)
    : original_(std::move(request)), state_(std::make_shared<State>()) {
    state_->delegate = std::move(delegate);
}

URLConnection::~URLConnection() = default;

void URLConnection::scheduleInRunLoop(RunLoop &loop, const std::string &mode) {
    // The state keeps the source in its schedules, so a strong pointer here would form a cycle.
    std::weak_ptr<State> weak = state_;
    RunLoopSource source([weak] {
        if (auto s = weak.lock())
            s->drain();
    });
    {
        std::lock_guard lock(state_->mutex);
        for (auto &s : state_->schedules)
            if (s.loop == &loop && s.mode == mode)
                return;
        state_->schedules.push_back({&loop, mode, source});
        // Events may have queued up while nothing was scheduled; no earlier signal reached a loop
        // for them.
        if (!state_->events.empty())
            state_->schedules.front().source.signal();
    }
    loop.addSource(source, mode);
}

void URLConnection::unscheduleFromRunLoop(RunLoop &loop, const std::string &mode) {
    std::vector<State::Schedule> removed;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->schedules.begin(); it != state_->schedules.end();) {
            if (it->loop == &loop && it->mode == mode) {
                removed.push_back(std::move(*it));
                it = state_->schedules.erase(it);
            } else {
                ++it;
            }
        }
        // The removed source may have been the one signalled for the waiting events. Signalling
        // the new first schedule keeps them from being stranded.
        if (!state_->schedules.empty() && !state_->events.empty())
            state_->schedules.front().source.signal();
    }
    for (auto &s : removed)
        loop.removeSource(s.source, mode);
}

// Read when a hop begins, so a change during a transfer applies from the next redirect or retry. 0
// means no cap.
void URLConnection::setMaximumReplyLength(size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->maximumReplyLength = bytes;
}

void URLConnection::start() {
    {
        std::lock_guard lock(state_->mutex);
        // A connection starts once, and not at all after a cancel.
        if (state_->started || state_->cancelled)
            return;
        state_->started = true;
        // Set before the hop starts, because deliver drops events while loading is null. From here
        // the caller may let go of its own pointer.
        state_->loading = shared_from_this();
    }
    state_->startHop(original_);
}

void URLConnection::cancel() {
    std::shared_ptr<detail::Exchange> ex;
    std::shared_ptr<Challenge> pending;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        // Copied now, because release resets the state's exchange.
        ex = state_->exchange;
        pending = state_->challenge;
    }
    // This may drop the last owner of the connection, so the lines after it use local copies and
    // no members.
    state_->release();
    // Frees an engine thread that is blocked in judgeTrust.
    if (pending)
        pending->cancel();
    if (ex)
        detail::Engine::shared().cancel(ex, URLErrorCancelled);
}

} // namespace platform::net
