// The client side of the hang tracer's check-in: a one-page sealed shared memory whose word 0 the
// main run loop keeps at Clock::absoluteTime() and word 1 at its current activity (through an
// observer), word 2 a count of its turns; checked in with (1, "shmem", "name", "absTime") and
// again every 0.5 s while the loop turns; all ones in word 0 once the process begins to exit.
#pragma once

#include <xpc/connection.h>
#include <xpc/shared_memory.h>

#include <dispatch/run_loop.h>
#include <foundation/result.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace stallclient {

class StallClient {
public:
    // Checks in with "com.corvane.stallmond" and observes the main run loop (call on the main thread).
    static platform::Result<std::unique_ptr<StallClient>> start(std::string name);
    ~StallClient();

    // Command 2: stop watching me.
    void stop();
    // Word 0 all ones: the process has begun to exit.
    void exiting();
    void checkIn();

    uint64_t word(size_t n) const;

private:
    StallClient() = default;
    void observed(uint32_t activity);

    std::string name_;
    std::unique_ptr<platform::xpc::SharedMemory> memory_;
    platform::xpc::Mapping mapping_;
    platform::xpc::ConnectionRef connection_;
    std::unique_ptr<platform::RunLoopObserver> observer_;
    uint64_t lastCheckIn_ = 0;
};

} // namespace stallclient
