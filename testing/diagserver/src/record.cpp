// One JSON line per exchange: method, path, the header fields in the order they came, the body
// (as text when it is UTF-8 and was kept whole, else its length and SHA-256) and the status sent.
#include "state.h"

#include <foundation/json.h>
#include <foundation/text.h>

namespace testing_diagserver {

std::string recordLine(const RecordedRequest &request, std::optional<Route> route, int status) {
    platform::Value headers = platform::Value::array();
    for (const auto &[name, value] : request.headers)
        headers.append(platform::Value::array({name, value}));
    platform::Value body;
    if (request.bodySHA256.empty() && platform::isValidUTF8(request.body))
        body = request.body;
    else
        body = platform::Value::dictionary(
            {{"length", static_cast<uint64_t>(request.bodyLength)}, {"sha256", request.bodySHA256}});
    platform::Value line = platform::Value::dictionary({{"method", request.method},
                                                        {"path", request.path},
                                                        {"headers", headers},
                                                        {"body", body},
                                                        {"status", status}});
    if (route)
        line.set("route", routeName(*route));
    auto text = platform::json::write(line);
    return text.ok() ? *text : std::string("{}");
}

} // namespace testing_diagserver
