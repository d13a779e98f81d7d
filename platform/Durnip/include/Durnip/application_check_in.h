// The application side of launching: the application serves its record's launch service, checks in
// with gantreyd (again whenever gantreyd comes back) and answers each launch request once it has.
#pragma once

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Durnip {

// {"Launch": options} or {"OpenURL": url}, as the launch service received it.
struct DRPLaunchRequest {
    std::optional<platform::Value> options;
    std::optional<std::string> url;
};

class DRPApplicationCheckIn {
public:
    // Answers 0 when the request was taken (for a URL: opened), otherwise an error number.
    using LaunchHandler = std::function<int(const DRPLaunchRequest &request)>;

    // Fails when the registry has no installed record of `identifier` with a launch service, when
    // the service cannot be served, or when gantreyd refuses the check-in.
    static platform::Result<std::shared_ptr<DRPApplicationCheckIn>>
    start(const std::string &identifier, platform::QueueRef queue, LaunchHandler handler);
    ~DRPApplicationCheckIn();

    struct State;
    explicit DRPApplicationCheckIn(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

} // namespace Durnip
