// wrist-peer: the wrist device's side of the messaging services, as a script says
// (WristPeer/wrist_peer.h). Runs until its launcher ends it.
//
//   wrist-peer --script PATH
#include <WristPeer/wrist_peer.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3 || std::strcmp(argv[1], "--script") != 0) {
        std::fprintf(stderr, "usage: wrist-peer --script PATH\n");
        return 2;
    }
    platform::xpc::Service::checkIn();
    auto peer = wrist::WristPeer::fromFile(argv[2]);
    if (!peer.ok()) {
        std::fprintf(stderr, "wrist-peer: %s\n", peer.error().localizedDescription().c_str());
        return 2;
    }
    if (auto started = (*peer)->start(); !started.ok()) {
        std::fprintf(stderr, "wrist-peer: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
