// A program that starts a background upload and then waits to be killed, so a test can show what
// a later run on the same device root receives. Prints the task identifier, then, in "finish"
// mode, "completed" once the upload ended while its events were held.
//
// usage: net_background_child start|finish <identifier> <url> <body file>
#include <net/url_session.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv) {
    using namespace platform::net;
    if (argc != 5)
        return 2;
    const std::string mode = argv[1];
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::backgroundSessionConfiguration(argv[2]),
                                             std::make_shared<URLSessionDelegate>());
    if (mode == "finish")
        session->setEventsHeld(true);
    auto request = *URLRequest::fromString(argv[3]);
    request.setHTTPMethod("PUT");
    auto task = session->uploadTaskWithRequestFromFile(request, argv[4]);
    std::printf("%llu\n", static_cast<unsigned long long>(task->taskIdentifier()));
    std::fflush(stdout);
    task->resume();
    if (mode == "finish") {
        while (task->state() != URLSessionTaskState::Completed)
            std::this_thread::yield();
        std::printf("completed\n");
        std::fflush(stdout);
    }
    for (;;)
        pause();
}
