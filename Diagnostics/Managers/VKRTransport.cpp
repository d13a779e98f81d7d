/*
 * Carries the client's requests over one URL-loading session. An exchange becomes a data task with
 * its device as the task description, and cancelling asks the session for its unfinished tasks, so
 * no separate list has to be kept in step. deliver() uses the session's delegate queue, so its
 * blocks run where completions do.
 */
#include "VKRTransport.h"

#include <net/url_session.h>

#include <dispatch/queue.h>

namespace Diagnostics {
namespace {

class URLSessionTransport : public VKRTransport {
public:
    URLSessionTransport() {
        // The settings have to be complete before the session is made, since the configuration is
        // moved into it.
        auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
        configuration.HTTPShouldSetCookies = false;
        configuration.cookieStorage = nullptr;
        configuration.maximumReplyLength = kVKRMaximumReplyLength;
        session_ = platform::net::URLSession::sessionWithConfiguration(std::move(configuration));
    }
    // Ends unfinished exchanges instead of letting them run on.
    ~URLSessionTransport() override { session_->invalidateAndCancel(); }

    void start(platform::net::URLRequest request, std::string device, Completion completion) override {
        auto task = session_->dataTaskWithRequest(
            std::move(request),
            [completion = std::move(completion)](
                const platform::Data &body,
                const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                const std::optional<platform::Error> &error) { completion(body, response, error); });
        // Tagged before resume(), so cancelDevice can find the task from the moment it runs.
        task->setTaskDescription(std::move(device));
        task->resume();
    }

    void cancelAll() override {
        for (const auto &task : tasks())
            task->cancel();
    }

    void cancelDevice(const std::string &device) override {
        for (const auto &task : tasks())
            if (task->taskDescription() == device)
                task->cancel();
    }

    void deliver(std::function<void()> block) override {
        // Without a delegate queue the global one takes the block; either way it is queued, not
        // run inside this call.
        const auto &queue = session_->delegateQueue();
        (queue ? queue : platform::Queue::global())->async(std::move(block));
    }

private:
    std::vector<platform::net::URLSessionTaskRef> tasks() const {
        // A snapshot: a task may end by itself between this listing and its cancel().
        auto unfinished = session_->unfinishedTasks();
        auto all = std::move(unfinished.dataTasks);
        all.insert(all.end(), unfinished.uploadTasks.begin(), unfinished.uploadTasks.end());
        all.insert(all.end(), unfinished.downloadTasks.begin(), unfinished.downloadTasks.end());
        return all;
    }

    platform::net::URLSessionRef session_;
};

} // namespace

std::shared_ptr<VKRTransport> VKRMakeURLSessionTransport() { return std::make_shared<URLSessionTransport>(); }

} // namespace Diagnostics
