// stall-hostile-client: a client that misbehaves toward the hang tracer, one way per run:
//   no-shmem, small (a 16-byte sealed object), unsealed (a memfd without seals), odd-command
//   (a number no one knows, then a command that is text), names (names with "/" and unprintable
//   characters), many-names (200 check-ins under as many names).
// It comes to the foreground first (through gantreyd, when it holds the control entitlement), so
// the tracer has an entry for it; it prints "done" once its messages are sent and waits to be ended.
#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <xpc/connection.h>
#include <xpc/message.h>
#include <xpc/shared_memory.h>

#include <foundation/clock.h>

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace platform;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: stall-hostile-client no-shmem|small|unsealed|odd-command|names|many-names\n");
        return 2;
    }
    std::string mode = argv[1];
    (void)gantreyd::Client::shared().call(
        gantreyd::AnnounceRequest{::getpid(), gantreyd::kStateForeground, "com.corvane.hostile", 0},
        seconds(30));
    auto connection = xpc::Connection::create("com.corvane.stallmond");
    connection->setEventHandler([](const xpc::Event &) {});
    connection->resume();
    auto checkIn = [&](std::string name, std::optional<xpc::SharedMemory> memory) {
        xpc::Message message;
        message.setInt64("command", 1)
            .setString("name", std::move(name))
            .setUInt64("absTime", Clock::absoluteTime());
        if (memory)
            message.setSharedMemory("shmem", *memory);
        (void)connection->send(message);
    };
    if (mode == "no-shmem") {
        checkIn("hostile", std::nullopt);
    } else if (mode == "small") {
        auto memory = xpc::SharedMemory::create(16);
        if (memory.ok())
            checkIn("hostile", *memory);
    } else if (mode == "unsealed") {
        int fd = ::memfd_create("unsealed", MFD_CLOEXEC);
        if (fd >= 0 && ::ftruncate(fd, 4096) == 0)
            checkIn("hostile", xpc::SharedMemory(std::make_shared<const xpc::FileDescriptor>(fd)));
    } else if (mode == "odd-command") {
        xpc::Message odd;
        odd.setInt64("command", 77);
        (void)connection->send(odd);
        xpc::Message text;
        text.setString("command", "1");
        (void)connection->send(text);
    } else if (mode == "names") {
        auto memory = xpc::SharedMemory::create(4096);
        checkIn("../../etc/passwd", memory.ok() ? std::optional(*memory) : std::nullopt);
        checkIn(std::string("bell\a\x01name"), std::nullopt);
    } else if (mode == "many-names") {
        auto memory = xpc::SharedMemory::create(4096);
        for (int i = 0; i < 200; ++i)
            checkIn("name" + std::to_string(i), memory.ok() ? std::optional(*memory) : std::nullopt);
    } else {
        return 2;
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
