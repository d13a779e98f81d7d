// Timer sources: each schedule is one clock alarm at a time; a repeating timer schedules its next
// alarm on the original grid (start + k * interval), counting fires it missed into one delivery.
#include <dispatch/source.h>

#include <mutex>

namespace platform {

// Drives a source from clock alarms. setTimer() replaces the schedule and sets one alarm; when it
// goes off, fired() sets the next one if the timer repeats and posts the number of elapsed
// intervals to the source. The timer state is shared and the alarm holds it weakly, so an alarm
// that outlives the source does nothing.
struct TimerSource::Timer {
    std::mutex mutex;
    Clock::AlarmId alarm = 0;
    MonotonicTime next{};
    Duration interval = kForever;
    Duration leeway{};
    uint64_t generation = 0;
    bool cancelled = false;
    std::weak_ptr<TimerSource> owner;

    void scheduleLocked(const std::shared_ptr<Timer> &self) {
        const uint64_t gen = generation;
        std::weak_ptr<Timer> weak = self;
        alarm = Clock::scheduleAlarm(next, [weak, gen] {
            if (auto timer = weak.lock())
                timer->fired(timer, gen);
        });
    }

    void fired(const std::shared_ptr<Timer> &self, uint64_t gen) {
        uint64_t count = 1;
        std::shared_ptr<TimerSource> source;
        {
            std::lock_guard lock(mutex);
            // An alarm may already be on its way when setTimer() or a cancel takes the lock. Its
            // generation is then old or the flag is set, so it must not touch the new schedule.
            if (gen != generation || cancelled)
                return;
            alarm = 0;
            if (interval > Duration::zero() && interval != kForever) {
                const MonotonicTime now = Clock::monotonic();
                // With next at 100, interval 10 and now 135, next moves to 140 and count ends at
                // 4, for the fires at 100, 110, 120 and 130.
                next += interval;
                while (next <= now) {
                    next += interval;
                    ++count;
                }
                scheduleLocked(self);
            }
            source = owner.lock();
        }
        // Posted after the timer's mutex is released, so it is not held together with the source's
        // lock.
        if (source)
            source->post(count, Merge::Add);
    }
};

TimerSource::TimerSource(QueueRef queue) : Source(std::move(queue)), timer_(std::make_shared<Timer>()) {}

std::shared_ptr<TimerSource> TimerSource::make(QueueRef queue) {
    auto source = std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
    source->timer_->owner = source;
    return source;
}

TimerSource::~TimerSource() { onCancelled(); }

void TimerSource::setTimer(Duration start, Duration interval, Duration leeway) {
    std::lock_guard lock(timer_->mutex);
    if (timer_->cancelled)
        return;
    if (timer_->alarm)
        Clock::cancelAlarm(timer_->alarm);
    ++timer_->generation;
    timer_->next = Clock::deadlineAfter(std::max(start, Duration::zero()));
    timer_->interval = interval;
    timer_->leeway = leeway;
    timer_->alarm = 0;
    // A start of kForever leaves the timer without an alarm until the next setTimer().
    if (timer_->next != kForever)
        timer_->scheduleLocked(timer_);
}

void TimerSource::onResumed() {}

void TimerSource::onCancelled() {
    std::lock_guard lock(timer_->mutex);
    timer_->cancelled = true;
    if (timer_->alarm)
        Clock::cancelAlarm(timer_->alarm);
    timer_->alarm = 0;
}

} // namespace platform
