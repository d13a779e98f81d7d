// A program that touches an unmapped address and, in its SIGSEGV handler, stops itself in place,
// so that a crash report can be gathered from it while the faulting frame is still on its stack.
// It carries an annotation for the report.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" {
__attribute__((used)) const char *__faultledger_info__ = "crasher: touching an unmapped address";
}

namespace {

void onSegv(int) {
    ::raise(SIGSTOP);
    ::_exit(3);
}

} // namespace

volatile uintptr_t unmapped = 0x10;

extern "C" __attribute__((noinline)) void faultscribe_crash_here() {
    *reinterpret_cast<volatile int *>(unmapped) = 42;
}

int main() {
    struct sigaction action {};
    action.sa_handler = onSegv;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    faultscribe_crash_here();
    return 0;
}
