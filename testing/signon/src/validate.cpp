// The validate endpoint and verifyTicket: open the service ticket, find its session, and compare
// its application and user with the ones the verifier names.
#include "service.h"

#include <foundation/text.h>

namespace testing_signon {

using platform::Value;

// Decides whether a service ticket is good, for both the validate endpoint and
// Standin::verifyTicket(). check() opens the envelope, requires a key that serves the token's
// realm, finds the session by "q", then compares application and user, and the first failure sets
// the code. A null argument means the comparison was not asked for, which is why validate()
// substitutes an empty Value for an absent application field. The token and its source are filled
// in once the ticket opens, so later failures still report them.
TicketCheck Standin::State::check(std::string_view ticket, const Value *appID, const Value *appIDKey,
                                  const Value *user) const {
    TicketCheck result;
    auto envelope = codec::decodeTicket(ticket);
    auto opened = envelope.ok() ? codec::openEnvelope(*envelope)
                                : platform::Result<codec::OpenedEnvelope>(envelope.error());
    const Value *realm = opened.ok() ? opened->token.find("c") : nullptr;
    if (!opened.ok() || !realm || !realm->isText() || !keyServesRealm(opened->key, *realm->asText())) {
        result.code = kMalformedTicket;
        result.message = "Service ticket is malformed";
        return result;
    }
    result.token = opened->token;
    result.tokenSource = opened->source;
    const Value &token = opened->token;

    const Value *q = token.find("q");
    auto known = q && q->isText() ? session(*q->asText()) : std::nullopt;
    if (!known) {
        result.code = kUnknownSession;
        result.message = "Session is unknown";
        return result;
    }
    result.account = known->account;

    if (appID || appIDKey) {
        const Value *m = token.find("m");
        const Value *n = token.find("n");
        auto requestID = appID ? appID->asInt64() : std::nullopt;
        // Three things must agree: the ID and key the verifier names, "m" and "n" in the token,
        // and a registered application. A lone ID or key fails, since both are needed for a match.
        const bool matches = requestID && appIDKey && appIDKey->isText() && m && m->asInt64() == requestID &&
                             n && n->isText() && *n->asText() == *appIDKey->asText() &&
                             isApplication(*requestID, *appIDKey->asText());
        if (!matches) {
            result.code = kApplicationMismatch;
            result.message = "Application does not match";
            return result;
        }
    }
    if (user) {
        const Value *b = token.find("b");
        if (!user->isText() || !b || !b->isText() ||
            !platform::equalsIgnoringCase(*b->asText(), *user->asText())) {
            result.code = kUserMismatch;
            result.message = "User does not match";
            return result;
        }
    }
    return result;
}

Outcome validate(Standin::State &state, const Value &request, SignonRequest &record) {
    const Value *st = request.find("st");
    // The verifier always names its application; an absent one must not pass as "not asked".
    static const Value none;
    const Value *m = request.find("m");
    const Value *n = request.find("n");
    // An absent "b" passes null, so the user is compared only when the verifier names one. A
    // missing or non-text "st" gets the same code as a ticket that does not open.
    TicketCheck result = st && st->isText()
                             ? state.check(*st->asText(), m ? m : &none, n ? n : &none, request.find("b"))
                             : TicketCheck{kMalformedTicket, "Service ticket is malformed", {}, {}, {}};
    record.token = result.token;
    record.tokenSource = result.tokenSource;
    if (!result.ok())
        return {serviceError(result.code, result.message), std::nullopt, result.code};
    const Account &account = *result.account;
    // The same pid goes out as an integer or as text, depending on the account: 1000001 or
    // "1000001".
    Value pid = account.pidAsText ? Value(std::to_string(account.pid)) : Value(account.pid);
    return {Value::dictionary({{"ec", 0}, {"pid", std::move(pid)}}), std::nullopt, 0};
}

} // namespace testing_signon
