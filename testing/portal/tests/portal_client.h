// A plain HTTP client for the stand-in's self-tests: signs in and keeps the session cookie.
#pragma once

#include <testing/portal/portal_standin.h>

#include <foundation/json.h>

#include <httplib.h>

#include <string>

namespace portal_test {

inline const std::string kData = "/feedback/sp/feedback/";

class PortalClient {
public:
    explicit PortalClient(const testing_portal::PortalStandin &standin) : port_(standin.portalPort()) {}

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }

    // Signs on with a ticket and keeps the session cookie the reply sets.
    httplib::Result signOn(const std::string &cookieValue = "ST-1") {
        auto r = client().Post("/feedback/sp/login/with_ds", {{"Cookie", "myztinfo-uat=" + cookieValue}}, "",
                               "application/json");
        keepSession(r);
        return r;
    }

    httplib::Result signOnWithToken(const std::string &token) {
        auto r = client().Post("/feedback/sp/login/with_token", "{\"device_token\":\"" + token + "\"}",
                               "application/json; charset=utf-8");
        keepSession(r);
        return r;
    }

    httplib::Result get(const std::string &target) { return client().Get(target, headers()); }
    httplib::Result del(const std::string &target) { return client().Delete(target, headers()); }
    httplib::Result put(const std::string &target, const std::string &body) {
        return client().Put(target, headers(), body, "application/json; charset=utf-8");
    }
    httplib::Result post(const std::string &target, const std::string &body) {
        return client().Post(target, headers(), body, "application/json; charset=utf-8");
    }

    std::string session; // "name=value" of the session cookie, empty before a login

private:
    httplib::Headers headers() const {
        if (session.empty())
            return {};
        return {{"Cookie", session}};
    }
    void keepSession(const httplib::Result &r) {
        // A failed exchange or a reply without a cookie leaves the earlier session in place, so a
        // refused sign-on does not sign the client out.
        if (!r || !r->has_header("Set-Cookie"))
            return;
        auto cookie = r->get_header_value("Set-Cookie");
        // Drops the cookie's attributes: "a=b; Path=/" becomes "a=b". Without a semicolon the
        // whole value is kept.
        session = cookie.substr(0, cookie.find(';'));
    }

    uint16_t port_;
};

inline platform::Value json(const httplib::Result &r) {
    // No reply gives an empty value and an unreadable body gives a marker string, so a test
    // comparing fields fails with a plain mismatch.
    if (!r)
        return {};
    auto parsed = platform::json::read(r->body, {.allowFragments = true});
    return parsed.ok() ? *parsed : platform::Value("<not JSON>");
}

// The portal error codes of a reply, in order.
inline std::vector<int64_t> errorCodes(const httplib::Result &r) {
    std::vector<int64_t> codes;
    // Must be a named local, because the list below points into it.
    auto v = json(r);
    // A reply without an errors array gives an empty list. An entry without a numeric code counts
    // as -1, so the number of entries still shows.
    if (const auto *list = v["errors"].asArray())
        for (const auto &e : *list)
            codes.push_back(e["code"].asInt64().value_or(-1));
    return codes;
}

} // namespace portal_test
