#include <foundation/before_waiting.h>

#include <utility>

namespace platform {

namespace {
thread_local BeforeWaiting *tlInnermost = nullptr;
} // namespace

BeforeWaiting::BeforeWaiting(std::function<void()> handOver)
    : handOver_(std::move(handOver)), outer_(tlInnermost) {
    tlInnermost = this;
}

BeforeWaiting::~BeforeWaiting() { tlInnermost = outer_; }

void BeforeWaiting::notice() {
    // Every hand-over open on this thread is due: an inner block waiting stalls the outer work too.
    for (BeforeWaiting *scope = tlInnermost; scope && !scope->handedOver_; scope = scope->outer_) {
        scope->handedOver_ = true;
        if (scope->handOver_)
            std::exchange(scope->handOver_, nullptr)();
    }
}

} // namespace platform
