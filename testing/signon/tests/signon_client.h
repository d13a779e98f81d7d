// The client side of the sign-on wire, built the way the sign-on library builds it, for the
// stand-in's own tests: initial tokens, envelopes, bodies, tickets and a plain HTTP client.
#pragma once

#include <testing/signon/codec.h>
#include <testing/signon/standin.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace signon_test {

using platform::Value;
using testing_signon::KeyId;
namespace codec = testing_signon::codec;

inline constexpr const char *kDevice = "device-0001";
inline constexpr const char *kNonce = "0123456789abcdef0123456789abcdef";

// An initial token of the demo account in the new format, made now on the platform clock.
inline Value initialToken(std::string user = "demo", std::string realm = "PRODUCTION",
                          std::string password = "demo-password") {
    const int64_t now = platform::Clock::now().unixMilliseconds();
    return Value::dictionary({{"a", "2.0"},
                              {"b", user},
                              {"c", realm},
                              {"d", now},
                              {"e", now + 300000},
                              {"f", "127.0.0.1"},
                              {"h", kDevice},
                              {"i", "false"},
                              {"l", "2.5.1"},
                              {"m", 4242},
                              {"n", "demo-app-key"},
                              {"o", kNonce},
                              {"t", "0"},
                              {"sh", codec::sha256Hex(password)},
                              {"s", 0}});
}

// The authenticate body for a token sealed under `key`.
inline std::string authenticateBody(const Value &token, KeyId key = KeyId::Production) {
    auto envelope = codec::sealEnvelope(token, key, testing_signon::key(key).version);
    EXPECT_TRUE(envelope.ok());
    Value request = Value::dictionary(
        {{"u", "en_US"}, {"za", *envelope}, {"pv", "1.0"}, {"t", testing_signon::key(key).version}});
    return codec::encodeRequestBody(request).value();
}

inline std::string validateBody(const std::string &ticket, int64_t appID = 4242,
                                std::string appIDKey = "demo-app-key", std::string user = "demo") {
    Value request =
        Value::dictionary({{"u", "en_US"}, {"m", appID}, {"n", appIDKey}, {"st", ticket}, {"b", user}});
    return codec::encodeRequestBody(request).value();
}

// A service ticket carrying session `q`, as the library makes one after signing in.
inline std::string ticketFor(const std::string &q, KeyId key = KeyId::Production, std::string user = "demo") {
    Value token = Value::dictionary({{"a", "2.0"},
                                     {"b", user},
                                     {"c", "PRODUCTION"},
                                     {"m", 4242},
                                     {"n", "demo-app-key"},
                                     {"q", q},
                                     {"t", testing_signon::key(key).version},
                                     {"s", 0}});
    auto envelope = codec::sealEnvelope(token, key, testing_signon::key(key).version);
    return codec::encodeTicket(*envelope).value();
}

struct Answer {
    int status = 0; // 0: no reply (the connection failed)
    std::string body;
    Value response; // the "Response" dictionary when the body had one
};

inline Answer post(const testing_signon::Standin &standin, const std::string &path, const std::string &body,
                   const std::string &contentType = "text/x-xml-plist") {
    httplib::Client client("127.0.0.1", standin.port());
    client.set_read_timeout(60, 0);
    auto result = client.Post(path, body, contentType);
    Answer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = result->body;
    auto root = platform::plist::readValue(platform::Data(result->body.begin(), result->body.end()));
    if (root.ok() && root->find("Response"))
        answer.response = *root->find("Response");
    return answer;
}

inline Answer authenticate(const testing_signon::Standin &s, const Value &token,
                           KeyId key = KeyId::Production) {
    return post(s, "/profileservice/authenticate", authenticateBody(token, key));
}

inline int64_t errorCode(const Answer &a) {
    const Value *ec = a.response.find("ec");
    return ec ? ec->asInt64().value_or(0) : 0;
}

// Opens an answer's "pt" with the key the client derives, as the library does.
inline Value openTGT(const Answer &a, const Value &token, const std::string &password = "demo-password") {
    const Value *pt = a.response.find("pt");
    EXPECT_TRUE(pt && pt->isData());
    if (!pt || !pt->isData())
        return {};
    auto tgt = codec::decryptTGT(*pt->asData(), *codec::tgtKeyFor(token, password));
    return tgt.ok() ? *tgt : Value();
}

} // namespace signon_test
