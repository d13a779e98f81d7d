// The Basic challenge of a 401 reply: its realm, the challenge the delegate answers (from any
// thread, once) and the request sent again with a credential.
#pragma once

#include <net/url_authentication.h>
#include <net/url_connection.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform::net::detail {

// The realm of a 401 reply's Basic challenge ("" when it names none), or none (another status or
// no Basic challenge).
std::optional<std::string> basicChallengeRealm(int status, const HeaderFields &headers);

URLProtectionSpace basicProtectionSpace(const URL &url, const std::string &realm);

// `request` with "Authorization: Basic base64(user:password)".
URLRequest withBasicCredential(URLRequest request, const URLCredential &credential);

class BasicChallenge : public URLAuthenticationChallenge {
public:
    enum class Answer { UseCredential, ContinueWithout, Cancel };
    using Answered = std::function<void(Answer, const URLCredential &)>;
    BasicChallenge(URLProtectionSpace space, int previousFailures, Answered answered)
        : space_(std::move(space)), failures_(previousFailures), answered_(std::move(answered)) {}
    const URLProtectionSpace &protectionSpace() const override { return space_; }
    int previousFailureCount() const override { return failures_; }
    void useCredential(const URLCredential &credential) override {
        answer(Answer::UseCredential, credential);
    }
    void continueWithoutCredential() override { answer(Answer::ContinueWithout, {}); }
    void cancel() override { answer(Answer::Cancel, {}); }

private:
    void answer(Answer a, const URLCredential &credential);
    URLProtectionSpace space_;
    int failures_;
    std::mutex mutex_;
    Answered answered_;
};

} // namespace platform::net::detail
