// A raw HTTP client for the stand-in's own tests: requests written byte for byte, so a test sends
// exactly the fields, in the order, that it means to.
#pragma once

#include <testing/diagserver/diagserver_standin.h>

#include <foundation/json.h>

#include <testing/http/raw_client.h>

#include <string>
#include <utility>
#include <vector>

namespace diagserver_test {

using platform::Value;
using testing_diagserver::DiagserverStandin;
using testing_diagserver::Route;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds an HTTP/1.1 request as text, sends it over a raw connection and splits the reply at the
// first blank line into head and body. Without a complete head, the default Answer with status 0
// is returned, which is how tests recognise a reset or refused connection.
struct Answer {
    int status = 0;
    std::string head; // status line and fields
    std::string body;
    Value json() const {
        auto value = platform::json::read(body);
        return value.ok() ? *value : Value();
    }
    std::optional<std::string> field(const std::string &name) const {
        // The leading line break keeps a name from matching the tail of a longer one, such as
        // "MD5" in "RQT-file-MD5". The match is case-sensitive.
        const std::string key = "\r\n" + name + ": ";
        auto at = head.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        at += key.size();
        // The head is cut before its final line break, so for the last field find() gives npos and
        // substr() simply takes the rest.
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

inline Answer request(uint16_t port, const std::string &method, const std::string &path, const Fields &fields,
                      const std::string &body = {}) {
    std::string bytes = method + " " + path + " HTTP/1.1\r\n";
    for (const auto &[name, value] : fields)
        bytes += name + ": " + value + "\r\n";
    // A POST states its length even when the body is empty; a GET without a body carries no such
    // field.
    if (!body.empty() || method == "POST")
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    Answer answer;
    const std::string reply = testing_http::sendRaw(port, bytes);
    const auto end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return answer;
    answer.head = reply.substr(0, end);
    answer.body = reply.substr(end + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and has three digits.
    answer.status = std::stoi(reply.substr(9, 3));
    return answer;
}

// The fields of a JSON request as the client sends them.
inline Fields jsonFields(const std::optional<std::string> &session = std::nullopt) {
    Fields fields = {{"Host", "127.0.0.1"},
                     {"Accept", "application/json"},
                     {"X-VKR-LOG-LEVEL", "0"},
                     {"Accept-Language", "en;q=1"},
                     {"Content-Type", "application/json; charset=utf-8"}};
    if (session)
        fields.emplace_back("Diagnostic-Session-ID", *session);
    return fields;
}

inline std::string text(const Value &value) { return platform::json::write(value).valueOr("null"); }

// The base and endpoint are joined as they are, so the base must end with a slash. No session
// field is sent.
inline Answer post(DiagserverStandin &server, const std::string &endpoint, const Value &body,
                   const std::string &base = testing_diagserver::kVelomarBase) {
    return request(server.port(), "POST", base + endpoint, jsonFields(), text(body));
}

} // namespace diagserver_test
