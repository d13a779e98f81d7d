// stalldemo: an application that checks in with the hang tracer and, when asked, stalls its main
// run loop. It announces itself in the foreground through Gantrey (it holds the control
// entitlement), checks in, and then:
//   --block-ms N [--after-ms M]  after M ms (default 100) blocks the main run loop in block_here()
//                                for N ms on the platform clock, then runs on;
//   --idle                       only idles;
//   --stop                       sends "stop watching me" after checking in;
//   --exit                       exits (word 0 all ones first) once the block, if any, is over.
// It lets any process trace it (Yama scope 1), so the tracer can unwind its stacks.
#include <StallClient/client.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/clock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

using namespace platform;

// Kept out of line and named, so a stack of the stalled main thread shows where it stalls.
extern "C" __attribute__((noinline)) void block_here(long milliseconds) {
    Clock::sleepFor(std::chrono::milliseconds(milliseconds));
    asm volatile("" ::: "memory");
}

int main(int argc, char **argv) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    long blockMs = -1, afterMs = 100;
    bool stop = false, exitAfter = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--block-ms" && i + 1 < argc)
            blockMs = std::atol(argv[++i]);
        else if (arg == "--after-ms" && i + 1 < argc)
            afterMs = std::atol(argv[++i]);
        else if (arg == "--idle")
            blockMs = -1;
        else if (arg == "--stop")
            stop = true;
        else if (arg == "--exit")
            exitAfter = true;
        else {
            std::fprintf(stderr,
                         "usage: stalldemo [--block-ms N [--after-ms M]] [--idle] [--stop] [--exit]\n");
            return 2;
        }
    }
    gantreyd::AnnounceRequest announce{::getpid(), gantreyd::kStateForeground, "com.corvane.stalldemo", 0};
    if (!gantreyd::Client::shared().call(announce, seconds(30)))
        std::fprintf(stderr, "stalldemo: gantreyd did not take the announcement\n");
    auto client = stallclient::StallClient::start("stalldemo");
    if (!client.ok()) {
        std::fprintf(stderr, "stalldemo: %s\n", client.error().description().c_str());
        return 1;
    }
    if (stop)
        (*client)->stop();
    std::printf("stalldemo: checked in as pid %d\n", ::getpid());
    std::fflush(stdout);
    auto &loop = RunLoop::main();
    if (blockMs >= 0)
        loop.performAfterDelay(std::chrono::milliseconds(afterMs), [&, blockMs] {
            block_here(blockMs);
            std::printf("stalldemo: blocked %ld ms\n", blockMs);
            std::fflush(stdout);
            if (exitAfter) {
                (*client)->exiting();
                std::exit(0);
            }
        });
    else if (exitAfter)
        loop.performAfterDelay(std::chrono::milliseconds(afterMs), [&] {
            (*client)->exiting();
            std::exit(0);
        });
    // A timer keeps the loop turning (and so its time stamp moving) while nothing else happens.
    RunLoopTimer tick(std::chrono::milliseconds(50), std::chrono::milliseconds(50), [](RunLoopTimer &) {});
    loop.addTimer(tick, RunLoop::kCommonModes);
    for (;;)
        loop.run();
}
