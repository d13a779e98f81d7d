// farlomapscd: the wrist maps companion. Launch events are consumed and ignored; the server and
// its paired-device connection (set up by the server before it opens) live until the process ends.
#include <FLCServer/server.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <xpc/event_stream.h>
#include <xpc/service.h>

int main() {
    platform::xpc::EventStreams::setHandler(platform::xpc::kNotifyMatchingStream, platform::Queue::main(),
                                            [](const platform::xpc::Message &) {});
    platform::xpc::Service::checkIn();
    flc::FLCServer::sharedInstance();
    platform::RunLoop::main().run();
    return 0;
}
