// tessel-standin [--skarve answer|fail|silent] [--share-url reply|refuse|invalidate|interrupt]: the
// cloud-documents daemon "com.corvane.tessel" as a program, for demos and process tests that want it
// under the launcher. Each share URL it is handed is appended as a line to
// "/var/db/standins/tessel.urls"; it serves until SIGTERM or the launcher's termination request.
// "interrupt" ends the process as soon as a URL is recorded, unanswered, so its clients see the
// connection interrupted and the launcher starts it again for the next request.
#include <sharing_standins/tessel.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <dispatch/source.h>
#include <foundation/files.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> gStop{false};

void stopOnMainQueue() {
    gStop = true;
    platform::RunLoop::main().stop();
}

} // namespace

int main(int argc, char **argv) {
    using sharing_standins::TesselStandin;
    auto skarve = TesselStandin::Skarve::Answer;
    auto shareURL = TesselStandin::ShareURL::Reply;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--skarve" && (value == "answer" || value == "fail" || value == "silent"))
            skarve = value == "answer"
                         ? TesselStandin::Skarve::Answer
                         : (value == "fail" ? TesselStandin::Skarve::Fail : TesselStandin::Skarve::Silent);
        else if (option == "--share-url" &&
                 (value == "reply" || value == "refuse" || value == "invalidate" || value == "interrupt"))
            shareURL = value == "reply"        ? TesselStandin::ShareURL::Reply
                       : value == "refuse"     ? TesselStandin::ShareURL::Refuse
                       : value == "invalidate" ? TesselStandin::ShareURL::Invalidate
                                               : TesselStandin::ShareURL::Interrupt;
        else {
            std::fprintf(stderr, "usage: tessel-standin [--skarve answer|fail|silent] "
                                 "[--share-url reply|refuse|invalidate|interrupt]\n");
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "tessel-standin: an option lacks its value\n");
        return 2;
    }
    std::signal(SIGTERM, SIG_IGN);
    auto termination = platform::SignalSource::make(SIGTERM, platform::Queue::main());
    termination->setEventHandler(stopOnMainQueue);
    termination->resume();
    platform::xpc::Service::setExitHandler([](int) { platform::Queue::main()->async(stopOnMainQueue); });
    platform::xpc::Service::checkIn();

    auto standin = TesselStandin::start();
    if (!standin) {
        std::fprintf(stderr, "tessel-standin: cannot serve com.corvane.tessel\n");
        return 1;
    }
    standin->setSkarve(skarve);
    standin->setShareURL(shareURL);
    (void)platform::files::createFolder("/var/db/standins");
    standin->setURLRecordFile("/var/db/standins/tessel.urls");
    standin->setInterruptHandler([] { std::_Exit(0); });
    while (!gStop)
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), false);
    termination->cancel();
    return 0;
}
