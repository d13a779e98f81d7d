// One asset download attempt and the delegate of the per-call session that feeds it. Each attempt
// has its own outcome and semaphore, found by its task, so a late event of one attempt never
// touches another.
#pragma once

#include <net/url_session.h>

#include <dispatch/semaphore.h>

#include <foundation/error.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

struct VKRAssetAttempt {
    std::string destination; // device path
    std::mutex mutex;
    bool success = false;
    std::optional<platform::Error> error;
    platform::Semaphore done;
};

class VKRAssetDownloadDelegate : public platform::net::URLSessionDelegate {
public:
    void add(uint64_t task, std::shared_ptr<VKRAssetAttempt> attempt);

    void didFinishDownloadingToURL(platform::net::URLSession &, platform::net::URLSessionTask &task,
                                   const platform::URL &location) override;
    void didCompleteWithError(platform::net::URLSession &, platform::net::URLSessionTask &task,
                              const std::optional<platform::Error> &error) override;

private:
    std::shared_ptr<VKRAssetAttempt> attempt(uint64_t task, bool remove);

    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<VKRAssetAttempt>> attempts_;
};

} // namespace Diagnostics
