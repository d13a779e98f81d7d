/*
 * Stands in for the network: each started request is recorded and paired with the next scripted
 * answer, or with the fallback once the script is used up. The exchange then goes to a serial
 * queue, where finish calls the completion, or it is held until the test releases or cancels it.
 * The mutex guards the script, the records and the held list, and is never kept while a completion
 * runs.
 */
#include <DiagnosticsManagers/testing.h>

#include <net/url_error.h>

#include <fstream>
#include <sstream>

namespace Diagnostics::testing {

ScriptedTransport::ScriptedTransport() : queue_(platform::Queue::serial("diagnostics.testing.transport")) {}

void ScriptedTransport::push(Answer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
}

void ScriptedTransport::setFallback(Answer answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
}

std::vector<ScriptedTransport::Sent> ScriptedTransport::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

size_t ScriptedTransport::completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
}

void ScriptedTransport::start(platform::net::URLRequest request, std::string device, Completion completion) {
    std::string body;
    if (const auto &data = request.HTTPBody())
        body.assign(data->begin(), data->end());
    else if (const auto &file = request.HTTPBodyFile()) {
        std::ifstream in(*file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        body = contents.str();
    }
    Held exchange;
    {
        std::lock_guard lock(mutex_);
        // With answers A and B pushed, the first request gets A, the second B and later ones the
        // fallback, which is not used up.
        exchange.answer = script_.empty() ? fallback_ : script_.front();
        if (!script_.empty())
            script_.pop_front();
        exchange.id = next_++;
        exchange.device = device;
        exchange.completion = std::move(completion);
        // The URL is read and the device copied before the next statement moves both request and
        // device into the record.
        exchange.url = request.url().absoluteString();
        sent_.push_back({std::move(request), std::move(device), std::move(body)});
        if (exchange.answer.hold) {
            held_.push_back(std::move(exchange));
            return;
        }
    }
    // The completion never runs inside start. The block shares ownership of the transport, which
    // must therefore be held by a shared_ptr.
    queue_->async([self = shared_from_this(), exchange = std::move(exchange)]() mutable {
        self->finish(std::move(exchange), std::nullopt);
    });
}

void ScriptedTransport::finish(Held held, const std::optional<platform::Error> &overrideError) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the completion runs, so a test woken by the completion already finds it
        // in the count.
        ++completions_;
    }
    const auto &answer = held.answer;
    std::shared_ptr<const platform::net::HTTPURLResponse> response;
    // A status of 0 or an overriding error means no HTTP response. Only the override also empties
    // the body.
    if (answer.status > 0 && !overrideError)
        response = std::make_shared<platform::net::HTTPURLResponse>(
            *platform::URL::fromString(held.url), answer.status, platform::net::HeaderFields{});
    const platform::Data body =
        overrideError ? platform::Data{} : platform::Data(answer.body.begin(), answer.body.end());
    held.completion(body, response, overrideError ? overrideError : answer.error);
}

void ScriptedTransport::releaseHeld() {
    std::vector<Held> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(held_);
    }
    for (auto &held : released)
        queue_->async([self = shared_from_this(), held = std::move(held)]() mutable {
            self->finish(std::move(held), std::nullopt);
        });
}

void ScriptedTransport::cancelAll() { cancelDevice({}); }

// An empty name matches every held exchange, which is what cancelAll relies on. Exchanges already
// queued are not touched and finish with their scripted answer.
void ScriptedTransport::cancelDevice(const std::string &device) {
    std::vector<Held> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = held_.begin(); it != held_.end();) {
            if (device.empty() || it->device == device) {
                cancelled.push_back(std::move(*it));
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &held : cancelled) {
        // The error is built first because the capture below moves held, and its URL with it.
        auto error = platform::net::urlError(platform::net::URLErrorCancelled, held.url);
        queue_->async([self = shared_from_this(), held = std::move(held), error]() mutable {
            self->finish(std::move(held), error);
        });
    }
}

void ScriptedTransport::deliver(std::function<void()> block) { queue_->async(std::move(block)); }

} // namespace Diagnostics::testing
