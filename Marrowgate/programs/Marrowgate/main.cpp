// Marrowgate: the per-user thumbnail index agent. It registers the index's clean-up, serves
// "com.corvane.glancer.Marrowgate" and runs the main loop for ever.
#include <Marrowgate/thumbnails_service.h>

#include <Marrowgate/agent_environment.h>

#include <dispatch/run_loop.h>
#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    Marrowgate::setUpCleanupXPCActivity();
    auto index = Marrowgate::GLNThumbnailAdditionIndex::sharedInstance();
    if (!index) {
        Marrowgate::systemLogError("no application support folder: the index cannot run");
        return 1;
    }
    auto service = Marrowgate::startThumbnailsService(index, platform::Queue::main());
    if (!service.ok()) {
        Marrowgate::systemLogError("cannot serve com.corvane.glancer.Marrowgate: " +
                                   service.error().description());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
