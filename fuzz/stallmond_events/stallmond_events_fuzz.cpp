// The daemon's table under a stream of check-ins and application-state events. Input: records of
// 4 bytes (kind, pid, state, flags). After each, the table holds at most 131 used entries, no free
// entry is on the watched list, and no more mappings live than entries are used.
#include <stallmond/daemon.h>

#include <xpc/message.h>
#include <xpc/shared_memory.h>

#include <foundation/process.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The daemon is built on the first call and shared by every later one, so entries left by one
// input are still in the table when the next input runs.
stallmond::Daemon &daemon() {
    static stallmond::Daemon *d = [] {
        static char root[] = "/tmp/stallmond-fuzz-XXXXXX";
        // mkdtemp writes the final name into this array, which is static so that the exit handler,
        // a lambda without captures, can still read it.
        if (!::mkdtemp(root))
            std::abort();
        ::setenv("DEVICE_ROOT", root, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        auto *made = new stallmond::Daemon();
        if (!made->setUp())
            std::abort();
        // Multiples of 7 get a name with a control byte and a slash; the others repeat after 150,
        // so pids 1 and 151 are both "app1".
        for (int pid = 1; pid <= 200; ++pid)
            platform::process::setNameForPid(pid, pid % 7 == 0 ? std::string("odd\x01/name")
                                                               : "app" + std::to_string(pid % 150));
        return made;
    }();
    return *d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto &d = daemon();
    static auto memory = platform::xpc::SharedMemory::create(4096);
    static auto small = platform::xpc::SharedMemory::create(16);
    // One to three bytes left over at the end are ignored: 10 bytes make two records.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        // Pids run from -20 to 235, so some are negative, zero or above the 200 named ones; byte
        // 19 gives -1, the value that marks a free entry.
        pid_t pid = static_cast<pid_t>(data[i + 1]) - 20;
        uint8_t state = data[i + 2], flags = data[i + 3];
        switch (data[i] % 5) {
        case 0:
            d.appStateChanged(
                platform::Value::dictionary({{"GNTApplicationStateKey", int64_t{state % 10}},
                                             {"DRPApplicationStateExtensionKey", int64_t{flags & 1}},
                                             {"GNTApplicationStateProcessIDKey", int64_t{pid}}}));
            break;
        case 1: {
            platform::xpc::Message m;
            m.setInt64("command", state % 4);
            // Low flag bits 1 attach the 4096-byte memory and 2 the 16-byte one; 0 and 3 send the
            // message without any.
            if ((flags & 3) == 1 && memory.ok())
                m.setSharedMemory("shmem", *memory);
            if ((flags & 3) == 2 && small.ok())
                m.setSharedMemory("shmem", *small);
            d.handleMessage(pid, m);
            break;
        }
        case 2:
            d.stopWatching(pid);
            break;
        case 3:
            d.clientDisconnected(pid);
            break;
        default:
            d.checkForHangs();
            d.settings.taking = 0;
            break;
        }
        // Checked after each record, so an abort points at the record that broke the rule.
        if (d.used() > stallmond::kCapacity || d.liveMappings() > d.used())
            std::abort();
        for (size_t index : d.watchedList())
            if (d.entry(index).pid == -1)
                std::abort();
    }
    return 0;
}
