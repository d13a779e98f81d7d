// A host's calls to extension programs, for sondex-host and the process tests: requests through the
// framework's launcher of the programs, waited for while the caller's virtual clock (when it owns
// one) moves on, so a program sleeping or waiting on the shared clock gets there.
//
// Invariants: virtual time moves only in `step`s, only when no answer came within a short real
// while and the program is waiting (`waiting`, when given, holds: a peer saw its request), and
// never by more than `limit` in all; a caller on real time only waits.
#pragma once

#include <Sondex/attachment.h>
#include <Sondex/wire.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sondex_standins {

struct Pace {
    Pace() = default;
    explicit Pace(platform::Duration up_to, std::function<bool()> once = nullptr,
                  platform::Duration by = platform::seconds(1))
        : limit(up_to), step(by), waiting(std::move(once)) {}

    platform::Duration limit = platform::seconds(0);
    platform::Duration step = platform::seconds(1);
    std::function<bool()> waiting;
};

// The items of "attachmentsWithParams" as the host's record gets them; none when no answer came
// within the pace's limit (the request then still runs).
std::optional<std::vector<SDQAttachmentItemRef>>
gather(const std::string &identifier, const platform::Value &parameters = platform::Value::dictionary(),
       Pace pace = {});
// One operation's raw reply.
platform::Result<platform::Value> call(const std::string &identifier, SDQWire::Operation operation,
                                       const platform::Value &parameters = platform::Value::dictionary(),
                                       Pace pace = {});

} // namespace sondex_standins
