// Sessions: configurations, the shared session, task creation and invalidation. A background
// identifier is unique among live sessions.
#include "background_spool.h"
#include "session_internal.h"
#include "task_impl.h"

#include <set>

namespace platform::net {
namespace {

std::shared_ptr<HTTPCookieStorage> sharedStorage() {
    // The process-wide store is never destroyed; the pointer only shares it.
    return std::shared_ptr<HTTPCookieStorage>(&HTTPCookieStorage::sharedHTTPCookieStorage(),
                                              [](HTTPCookieStorage *) {});
}

// An identifier enters live in sessionWithConfiguration and leaves in the URLSession destructor.
// Invalidating a session does not free its identifier; the last reference to the session must go
// first.
struct BackgroundIdentifiers {
    std::mutex mutex;
    std::set<std::string> live;
};

// Allocated once and never freed, so a session destroyed late in process exit still finds a valid
// mutex and set.
BackgroundIdentifiers &backgroundIdentifiers() {
    static auto *ids = new BackgroundIdentifiers();
    return *ids;
}

} // namespace

// Sessions built from this share one process-wide cookie store, so a cookie stored through one is
// seen by the others.
URLSessionConfiguration URLSessionConfiguration::defaultSessionConfiguration() {
    URLSessionConfiguration c;
    c.cookieStorage = sharedStorage();
    return c;
}

// Each call makes a new store, separate from the shared one and from those of other ephemeral
// configurations.
URLSessionConfiguration URLSessionConfiguration::ephemeralSessionConfiguration() {
    URLSessionConfiguration c;
    c.cookieStorage = std::make_shared<HTTPCookieStorage>();
    return c;
}

// The identifier is all that sets this apart from a default configuration. Its presence makes
// sessionWithConfiguration claim the name and open a spool.
URLSessionConfiguration URLSessionConfiguration::backgroundSessionConfiguration(std::string identifier) {
    URLSessionConfiguration c = defaultSessionConfiguration();
    c.identifier = std::move(identifier);
    return c;
}

// Built on the first call, with initialisation that C++ makes thread-safe, and kept for the life
// of the process. It has no delegate, so results reach callers through the tasks' completions.
URLSessionRef URLSession::sharedSession() {
    static URLSessionRef *shared =
        new URLSessionRef(sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration()));
    return *shared;
}

URLSessionRef URLSession::sessionWithConfiguration(URLSessionConfiguration configuration) {
    return sessionWithConfiguration(std::move(configuration), nullptr, nullptr);
}

// The order matters: the identifier is claimed before the session exists, and the spool is opened
// only once the session is owned by a shared_ptr, because reattach calls shared_from_this.
URLSessionRef URLSession::sessionWithConfiguration(URLSessionConfiguration configuration,
                                                   std::shared_ptr<URLSessionDelegate> delegate,
                                                   QueueRef queue) {
    if (configuration.identifier) {
        std::lock_guard lock(backgroundIdentifiers().mutex);
        // Insertion both tests and claims the name under one lock, so two threads cannot both get
        // the same identifier.
        if (!backgroundIdentifiers().live.insert(*configuration.identifier).second)
            raise(kInvalidArgumentException, "A background URLSession with identifier " +
                                                 *configuration.identifier + " already exists!");
    }
    // The fallback queue is serial, so delegate calls run one at a time in the order they were
    // posted.
    if (!queue)
        queue = Queue::serial("net.URLSession.delegate");
    URLSessionRef session(new URLSession(std::move(configuration), std::move(delegate), std::move(queue)));
    if (session->config_.identifier) {
        auto spool = detail::BackgroundSpool::open(*session->config_.identifier);
        // If the spool cannot be opened the session is still returned, with spool_ unset; makeTask
        // then writes no records and numbers tasks from the session's own counter.
        if (spool.ok()) {
            session->spool_ = std::move(spool).value();
            session->reattach();
        }
    }
    return session;
}

std::vector<std::string> pendingBackgroundSessions() { return detail::BackgroundSpool::pendingIdentifiers(); }

// While events are held, blocks pile up in heldEvents_ instead of reaching the delegate queue. The
// lock is dropped before posting, so the queue is never entered with mutex_ held.
void URLSession::deliver(Block block) {
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            heldEvents_.push_back(std::move(block));
            return;
        }
    }
    queue_->async(std::move(block));
}

void URLSession::setEventsHeld(bool held) {
    std::vector<Block> released;
    {
        std::lock_guard lock(mutex_);
        held_ = held;
        // Swapping the list out under the lock lets the blocks be posted after it is released, in
        // the order they were held.
        if (!held)
            released.swap(heldEvents_);
    }
    for (auto &b : released)
        queue_->async(std::move(b));
}

// Rebuilds tasks from the spool's records. An unfinished one is sent again, while a completed one
// sends nothing and only has its stored outcome reported to the delegate.
void URLSession::reattach() {
    bool delivered = false;
    for (auto &r : spool_->records()) {
        auto url = URL::fromString(r.url);
        // A record whose URL does not parse can never be sent, so it is removed rather than met
        // again at each reattach.
        if (!url) {
            spool_->remove(r.identifier);
            continue;
        }
        URLRequest request(*url);
        request.setHTTPMethod(r.method);
        for (const auto &[k, v] : r.headers)
            request.setValue(v, k);
        if (r.hasBody)
            request.setHTTPBodyFile(spool_->bodyPath(r.identifier));
        // The number was written by makeTask from the same enum, so renumbering Kind would make
        // records already spooled come back as the wrong kind.
        const auto kind = static_cast<URLSessionTask::Kind>(r.kind);
        // Constructed directly rather than through makeTask, which would assign a new identifier
        // and add a second record.
        URLSessionTaskRef task(new URLSessionTask(shared_from_this(), kind, r.identifier, request));
        task->impl().description = r.description;
        if (!r.completed) {
            // Restarted from byte 0; its record stays until its outcome is delivered.
            {
                // The block ends the lock before resume, since taskEnded takes the same mutex.
                std::lock_guard lock(mutex_);
                live_.push_back(task);
            }
            task->resume();
            continue;
        }
        {
            std::lock_guard lock(task->impl().mutex);
            // Setting the flags and state by hand makes the task look finished without any
            // transfer. A stored status of 0 leaves the response unset.
            task->impl().started = task->impl().ended = true;
            task->impl().state = URLSessionTaskState::Completed;
            task->impl().error = r.error;
            if (r.status)
                task->impl().response =
                    std::make_shared<const HTTPURLResponse>(*url, r.status, r.responseHeaders);
        }
        URLSessionTask::Impl::noteSent(*task, r.bytesSent, r.bytesSent);
        auto self = shared_from_this();
        const uint64_t id = r.identifier;
        delivered = true;
        // The captures keep session and task alive until the block runs. The record is removed
        // only after the delegate call, so if the process stops earlier the outcome is still
        // spooled and gets reported at the next reattach. Removal happens even without a delegate.
        deliver([self, task, id] {
            if (self->delegate_)
                self->delegate_->didCompleteWithError(*self, *task, task->error());
            self->spool_->remove(id);
        });
    }
    bool idle;
    {
        std::lock_guard lock(mutex_);
        idle = live_.empty();
    }
    // Sent here only when outcomes were replayed and nothing is live. With one completed and one
    // restarted record still running, idle is false and taskEnded sends the message once the
    // restarted task ends.
    if (delivered && idle && delegate_) {
        auto self = shared_from_this();
        deliver([self] { self->delegate_->didFinishEventsForBackgroundURLSession(*self); });
    }
}

URLSession::URLSession(URLSessionConfiguration config, std::shared_ptr<URLSessionDelegate> delegate,
                       QueueRef queue)
    : config_(std::move(config)), delegate_(std::move(delegate)), queue_(std::move(queue)) {}

// Frees the identifier for a new session in this process.
URLSession::~URLSession() {
    if (config_.identifier) {
        std::lock_guard lock(backgroundIdentifiers().mutex);
        backgroundIdentifiers().live.erase(*config_.identifier);
    }
}

// Holds mutex_ throughout, so the invalidating_ test and the addition to live_ are one step, and
// finishTasksAndInvalidate cannot fall between them. The task is returned without being resumed.
URLSessionTaskRef URLSession::makeTask(URLSessionTask::Kind kind, URLRequest request) {
    std::lock_guard lock(mutex_);
    if (invalidating_)
        raise(kGenericException, "Task created in a session that has been invalidated");
    // A session policy other than the protocol default overrides the request's own; otherwise the
    // request keeps the one it came with.
    if (config_.requestCachePolicy != URLRequestCachePolicy::UseProtocolCachePolicy)
        request.setCachePolicy(config_.requestCachePolicy);
    uint64_t identifier = nextIdentifier_++;
    // Records outlive the session and are keyed by identifier, so the spool's number replaces the
    // counter's. The counter's value stands if the spool gives none.
    if (spool_) {
        if (auto next = spool_->nextTaskIdentifier(); next.ok())
            identifier = *next;
        detail::SpoolRecord record;
        record.identifier = identifier;
        record.kind = static_cast<int>(kind);
        record.url = request.url().absoluteString();
        record.method = request.HTTPMethod();
        record.headers = request.allHTTPHeaderFields();
        record.hasBody = request.HTTPBody() || request.HTTPBodyFile();
        // The task sends the spool's copy, the one a restart will send again.
        if (spool_->add(record, request.HTTPBodyFile(), request.HTTPBody()).ok() && record.hasBody) {
            // Reached only when the record was stored. If add fails, the request keeps its
            // original body and the task is still created.
            request.setHTTPBody(std::nullopt);
            request.setHTTPBodyFile(spool_->bodyPath(identifier));
        }
    }
    URLSessionTaskRef task(new URLSessionTask(shared_from_this(), kind, identifier, std::move(request)));
    // live_ holds the task until taskEnded removes it, so a caller may drop its own reference.
    live_.push_back(task);
    return task;
}

URLSessionTaskRef URLSession::dataTaskWithRequest(URLRequest request,
                                                  URLSessionTask::DataCompletion completion) {
    auto task = makeTask(URLSessionTask::Kind::Data, std::move(request));
    // Installed before the caller receives the task, and so before the caller can resume it.
    task->impl().dataCompletion = std::move(completion);
    return task;
}

URLSessionTaskRef URLSession::dataTaskWithURL(URL url, URLSessionTask::DataCompletion completion) {
    return dataTaskWithRequest(URLRequest(std::move(url)), std::move(completion));
}

URLSessionTaskRef URLSession::uploadTaskWithRequestFromFile(URLRequest request, std::string hostPath,
                                                            URLSessionTask::DataCompletion completion) {
    // Clearing the in-memory body leaves the file as the only body source; the data variant does
    // the reverse.
    request.setHTTPBody(std::nullopt);
    request.setHTTPBodyFile(std::move(hostPath));
    auto task = makeTask(URLSessionTask::Kind::Upload, std::move(request));
    task->impl().dataCompletion = std::move(completion);
    return task;
}

URLSessionTaskRef URLSession::uploadTaskWithRequestFromData(URLRequest request, Data body,
                                                            URLSessionTask::DataCompletion completion) {
    request.setHTTPBodyFile(std::nullopt);
    request.setHTTPBody(std::move(body));
    auto task = makeTask(URLSessionTask::Kind::Upload, std::move(request));
    task->impl().dataCompletion = std::move(completion);
    return task;
}

URLSessionTaskRef URLSession::downloadTaskWithRequest(URLRequest request,
                                                      URLSessionTask::DownloadCompletion completion) {
    auto task = makeTask(URLSessionTask::Kind::Download, std::move(request));
    task->impl().downloadCompletion = std::move(completion);
    return task;
}

// Copies the references under the lock, giving a snapshot that later changes to live_ do not
// touch.
URLSession::Tasks URLSession::unfinishedTasks() const {
    Tasks out;
    std::lock_guard lock(mutex_);
    for (const auto &t : live_) {
        switch (t->kind()) {
        case URLSessionTask::Kind::Data:
            out.dataTasks.push_back(t);
            break;
        case URLSessionTask::Kind::Upload:
            out.uploadTasks.push_back(t);
            break;
        case URLSessionTask::Kind::Download:
            out.downloadTasks.push_back(t);
            break;
        }
    }
    return out;
}

// The snapshot is taken on the calling thread, so a task may have ended by the time completion
// runs. It is posted straight to queue_, so held events do not delay it.
void URLSession::getTasksWithCompletionHandler(std::function<void(const Tasks &)> completion) const {
    auto tasks = unfinishedTasks();
    queue_->async([tasks = std::move(tasks), completion = std::move(completion)] { completion(tasks); });
}

// The decisions are made under the lock and the delegate is called after it is released, so a
// delegate method can call back into the session without deadlock.
void URLSession::taskEnded(uint64_t identifier) {
    bool nowInvalid = false;
    bool drained;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(live_, [&](const URLSessionTaskRef &t) { return t->taskIdentifier() == identifier; });
        drained = live_.empty();
        // Sets both flags at once. invalidated_ stays true, so the invalidation message is sent a
        // single time whether this method or finishTasksAndInvalidate gets there first.
        if (invalidating_ && !invalidated_ && live_.empty())
            nowInvalid = invalidated_ = true;
    }
    // Runs on the delegate queue after the task's own events, so "finished events" comes last.
    if (spool_ && drained && delegate_)
        delegate_->didFinishEventsForBackgroundURLSession(*this);
    if (nowInvalid && delegate_)
        delegate_->didBecomeInvalidWithError(*this, std::nullopt);
}

// Bars new tasks but lets live ones finish. With two live tasks nothing is sent here; the second
// taskEnded finds live_ empty and reports. With none live, the report is queued at once, and a
// repeated call adds nothing.
void URLSession::finishTasksAndInvalidate() {
    bool nowInvalid = false;
    {
        std::lock_guard lock(mutex_);
        invalidating_ = true;
        if (!invalidated_ && live_.empty())
            nowInvalid = invalidated_ = true;
    }
    if (nowInvalid && delegate_) {
        auto self = shared_from_this();
        queue_->async([self] { self->delegate_->didBecomeInvalidWithError(*self, std::nullopt); });
    }
}

void URLSession::invalidateAndCancel() {
    std::vector<URLSessionTaskRef> tasks;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy because ending tasks are erased from live_, and so that cancel runs
        // without the lock.
        tasks = live_;
    }
    // Must come before the cancels: invalidating_ has to be set by the time the last task ends, or
    // taskEnded would not report the invalidation.
    finishTasksAndInvalidate();
    for (auto &t : tasks)
        t->cancel();
}

} // namespace platform::net
