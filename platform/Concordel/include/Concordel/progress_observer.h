// CNYProgressObserver: a client of the daemon's progress endpoint. It seeds itself with the current
// state, then follows every report; after an interruption (the daemon ended) it asks for the state
// again, which reconnects and so launches the daemon anew.
//
// Invariants: the state is 0 until the first answer, then the daemon's progress state plus one
// (1 none, 2 pending, 3 active, 4 complete), and 4 on the end of a session. Fields are read and the
// delegate (held weakly) is called on the observer's queue. After invalidate() no call that has
// not reached the queue's head yet is handed on (one running there finishes).
#pragma once

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <xpc/interface.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CNYProgressObserver;

class CNYProgressObserverDelegate {
public:
    virtual ~CNYProgressObserverDelegate() = default;
    virtual void progressObserverDidChangeState(CNYProgressObserver &) {}
    virtual void progressObserverDidChangeProgress(CNYProgressObserver &) {}
    virtual void progressObserverDidFinishActivity(CNYProgressObserver &,
                                                   const std::optional<std::string> & /*label*/,
                                                   const std::optional<platform::Error> & /*error*/) {}
};

class CNYProgressObserver : public std::enable_shared_from_this<CNYProgressObserver> {
public:
    // Every call the daemon makes, before the observer handles it (its name and arguments).
    using CallRecorder = std::function<void(const std::string &operation, const platform::xpc::Arguments &)>;

    static std::shared_ptr<CNYProgressObserver> make(platform::QueueRef queue,
                                                     std::weak_ptr<CNYProgressObserverDelegate> delegate,
                                                     CallRecorder recorder = nullptr);
    ~CNYProgressObserver();
    void setDelegate(std::weak_ptr<CNYProgressObserverDelegate> delegate);
    void invalidate();

    // On the queue.
    int64_t progressObserverState() const { return state_; }
    const std::optional<std::string> &activityLabel() const { return label_; }
    double activityProgress() const { return activityProgress_; }
    double totalProgress() const { return totalProgress_; }

private:
    CNYProgressObserver() = default;
    void seed();
    void handle(const platform::xpc::Invocation &call);
    template <typename F> void onQueue(F &&work);

    platform::QueueRef queue_;
    std::weak_ptr<CNYProgressObserverDelegate> delegate_;
    CallRecorder recorder_;
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
    std::atomic<bool> invalidated_{false};
    int64_t state_ = 0;
    std::optional<std::string> label_;
    double activityProgress_ = 0;
    double totalProgress_ = 0;
};
