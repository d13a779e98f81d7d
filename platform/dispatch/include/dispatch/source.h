// Dispatch sources: timers and event sources whose handlers run on a target queue.
//
// Invariants:
// - A source is created suspended; resume() starts delivery. suspend()/resume() nest (a source
//   delivers only while resumed more often than suspended); events that arrive while suspended
//   coalesce and are delivered on the next resume.
// - Handlers run on the source's queue, one at a time for one source. data() read inside the event
//   handler is the value coalesced for that delivery.
// - After cancel() no new event handler starts; the cancel handler runs once, on the queue, after
//   any running event handler. Destroying the last handle cancels.
#pragma once

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <cstdint>
#include <memory>

namespace platform {

namespace detail {
struct SourceEvents;
}

class Source : public std::enable_shared_from_this<Source> {
public:
    virtual ~Source();

    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;
    // The data of the delivery being handled (timer: fire count; data sources: merged value;
    // signal: signals received; memory pressure: level; descriptor: bytes readable, 1 when unknown).
    uint64_t data() const;
    const QueueRef &queue() const { return queue_; }

    struct Impl;
    Impl &impl() { return *impl_; }

protected:
    explicit Source(QueueRef queue);
    // Called by subclasses when an event arrives; `merge` folds the new value into pending data.
    enum class Merge { Add, Or, Replace };
    void post(uint64_t value, Merge merge);
    virtual void onResumed() {}
    virtual void onCancelled() {}
    // After each event handler run (on the source's queue).
    virtual void onDelivered() {}

private:
    friend struct SourceAccess;
    friend struct detail::SourceEvents;
    QueueRef queue_;
    std::unique_ptr<Impl> impl_;
};

using SourceRef = std::shared_ptr<Source>;

// A one-shot or repeating timer on the clock.
class TimerSource : public Source {
public:
    static std::shared_ptr<TimerSource> make(QueueRef queue);
    ~TimerSource() override;
    // First fire after `start`, then every `interval` (kForever or zero: one shot). Leeway lets the
    // fire come up to that much late; it never comes early. Re-setting replaces the schedule.
    void setTimer(Duration start, Duration interval = kForever, Duration leeway = Duration::zero());

    struct Timer;

private:
    explicit TimerSource(QueueRef queue);
    void onResumed() override;
    void onCancelled() override;
    std::shared_ptr<Timer> timer_;
};

// Coalescing data: merge() adds (or ORs) values; one handler run sees everything merged since the
// previous run.
class DataSource : public Source {
public:
    enum class Kind { Add, Or, Replace };
    static std::shared_ptr<DataSource> make(Kind kind, QueueRef queue);
    void merge(uint64_t value);

private:
    DataSource(Kind kind, QueueRef queue);
    Kind kind_;
};

// A Unix signal. While any signal source for it exists, the signal's default action is not taken
// (the process does not end on it); data() counts the signals since the last delivery.
class SignalSource : public Source {
public:
    static std::shared_ptr<SignalSource> make(int signo, QueueRef queue);
    ~SignalSource() override;
    int signalNumber() const { return signo_; }

private:
    SignalSource(int signo, QueueRef queue);
    void onCancelled() override;
    int signo_;
    bool registered_ = false;
};

// Memory pressure. Nothing in the system measures it: tests (or the device runner) fire it.
class MemoryPressureSource : public Source {
public:
    enum Level : uint64_t { Normal = 1, Warning = 2, Critical = 4 };
    static std::shared_ptr<MemoryPressureSource> make(uint64_t mask, QueueRef queue);
    ~MemoryPressureSource() override;
    // Delivers `level` to every live memory-pressure source whose mask includes it.
    static void fire(uint64_t level);

private:
    MemoryPressureSource(uint64_t mask, QueueRef queue);
    uint64_t mask_;
};

// The open file `fd` loses its last name (its link count falls to zero); data() is 1.
class FileDeletedSource : public Source {
public:
    static Result<std::shared_ptr<FileDeletedSource>> make(int fd, QueueRef queue);
    ~FileDeletedSource() override;

    struct Watch;

private:
    FileDeletedSource(QueueRef queue);
    void onCancelled() override;
    std::shared_ptr<Watch> watch_;
};

// A descriptor ready to read (or write). Level-triggered: while the condition holds and the source
// is resumed, the handler keeps being called, once per handler run.
class DescriptorSource : public Source {
public:
    enum class Direction { Read, Write };
    static Result<std::shared_ptr<DescriptorSource>> make(int fd, Direction direction, QueueRef queue);
    ~DescriptorSource() override;
    int descriptor() const { return fd_; }

    struct Watch;

private:
    DescriptorSource(int fd, Direction direction, QueueRef queue);
    void onResumed() override;
    void onCancelled() override;
    void onDelivered() override;
    int fd_;
    Direction direction_;
    std::shared_ptr<Watch> watch_;
};

} // namespace platform
