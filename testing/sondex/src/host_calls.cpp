// Calls to extension programs, the caller's virtual clock moved while they wait.
#include <SondexStandins/host_calls.h>

#include <Sondex/process_launcher.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using platform::Value;

namespace sondex_standins {

namespace {

// A real while to let a peer answer before virtual time moves on.
constexpr auto kPatience = std::chrono::milliseconds(40);

template <typename T> struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    void put(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
        ready.notify_all();
    }
};

// However loaded the machine, an answer that needs no more time comes within this.
constexpr auto kGiveUp = std::chrono::seconds(60);

template <typename T> std::optional<T> waitPaced(Slot<T> &slot, Pace pace) {
    platform::Duration moved{0};
    std::unique_lock lock(slot.mutex);
    auto has = [&] { return slot.value.has_value(); };
    while (platform::Clock::isVirtual() && moved < pace.limit) {
        if (slot.ready.wait_for(lock, kPatience, has))
            return slot.value;
        if (pace.waiting) {
            // However long the program takes to get there; an answer ends this too.
            const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
            while (!has() && !pace.waiting() && std::chrono::steady_clock::now() < giveUp)
                slot.ready.wait_for(lock, std::chrono::milliseconds(5), has);
            if (has())
                return slot.value;
        }
        lock.unlock();
        platform::Clock::advance(pace.step);
        moved += pace.step;
        lock.lock();
    }
    if (slot.ready.wait_for(lock, kGiveUp, has))
        return slot.value;
    return std::nullopt;
}

} // namespace

std::optional<std::vector<SDQAttachmentItemRef>> gather(const std::string &identifier,
                                                        const Value &parameters, Pace pace) {
    auto slot = std::make_shared<Slot<std::vector<SDQAttachmentItemRef>>>();
    SDQProcessLauncher launcher;
    launcher.requestAttachments(identifier, parameters,
                                [slot](const std::vector<SDQAttachmentItemRef> &items) { slot->put(items); });
    return waitPaced(*slot, pace);
}

platform::Result<Value> call(const std::string &identifier, SDQWire::Operation operation,
                             const Value &parameters, Pace pace) {
    auto slot = std::make_shared<Slot<platform::Result<Value>>>();
    std::thread caller([slot, identifier, operation, parameters] {
        slot->put(SDQProcessLauncher::call(identifier, operation, parameters));
    });
    auto result = waitPaced(*slot, pace);
    if (!result) {
        // The call goes on without us; its thread holds the slot until the answer or the end.
        caller.detach();
        return platform::Error::posix(ETIMEDOUT, identifier + ": no answer");
    }
    caller.join();
    return *result;
}

} // namespace sondex_standins
