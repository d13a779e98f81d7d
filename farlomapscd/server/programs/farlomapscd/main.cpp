// farlomapscd: the wrist maps companion. Launch events are consumed and ignored; the server and
// the paired-device connection live until the process ends.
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
    fl::FLCPellitConnection::sharedInstance();
    platform::RunLoop::main().run();
    return 0;
}
