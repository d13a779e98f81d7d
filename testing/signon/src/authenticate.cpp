// The authenticate endpoint: open the "za" envelope, find the account, check the password proof
// and the token's dates, and answer a ticket-granting token the client can open with its password.
#include "service.h"

#include <foundation/plist.h>
#include <foundation/text.h>

#include <openssl/rand.h>

#include <stdexcept>

namespace testing_signon {
namespace {

using platform::Data;
using platform::Value;

// How long a session lasts ("e" of the ticket-granting token).
constexpr int64_t kSessionMilliseconds = 8LL * 3600 * 1000;
// How far ahead of the service's clock a token's creation may lie.
constexpr int64_t kFutureSkewMilliseconds = 300 * 1000;

// The pointer leads into dict and lives only as long as it does. A missing key and a value that is
// not text both give null, so callers refuse the two alike.
const std::string *textOf(const Value &dict, std::string_view key) {
    const Value *v = dict.find(key);
    return v && v->isText() ? v->asText() : nullptr;
}

// The old-format proof: {"b", "h", "o", "d"} sealed under MD5 of the password, matching the token.
bool oldProofHolds(const Value &token, const Data &proof, std::string_view password) {
    // The key is the raw 16-byte digest, not its hex text, which is the key length aesECB insists
    // on. A wrong password mostly fails here on the padding; if the padding fits by chance, the
    // property list reader or the comparison below refuses it.
    auto plain = codec::aesECBDecrypt(proof, codec::md5(password));
    if (!plain)
        return false;
    auto dict = platform::plist::readValue(*plain);
    if (!dict.ok() || !dict->isDictionary())
        return false;
    // An entry absent on both sides counts as a mismatch too. Comparing all four ties the proof to
    // this token: one taken from a token with another "d" or "o" does not hold.
    for (const char *key : {"b", "h", "o", "d"}) {
        const Value *mine = dict->find(key);
        const Value *theirs = token.find(key);
        if (!mine || !theirs || *mine != *theirs)
            return false;
    }
    return true;
}

// The token's own "a" picks the proof. "2.0" compares "sh" with the lower-case hex digest, so the
// same digest in upper case fails; "1.0" needs "r" as data; other formats are refused.
bool passwordProofHolds(const Value &token, std::string_view password) {
    const std::string *format = textOf(token, "a");
    if (!format)
        return false;
    if (*format == "2.0") {
        const std::string *sh = textOf(token, "sh");
        return sh && *sh == codec::sha256Hex(password);
    }
    if (*format == "1.0") {
        const Value *r = token.find("r");
        return r && r->isData() && oldProofHolds(token, *r->asData(), password);
    }
    return false;
}

Data randomBytes(size_t n) {
    Data out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("signon stand-in: no random bytes");
    return out;
}

Outcome failure(int64_t code, std::string_view message) {
    return {serviceError(code, message), std::nullopt, code};
}

} // namespace

// Production and Other are made with the same key version, so the version cannot tell which realm
// a token was sealed for. This check does: Production opens only the production realm, Other only
// the rest, and the remaining keys serve every realm.
bool keyServesRealm(KeyId key, std::string_view realm) {
    if (key == KeyId::Production)
        return realm == kProductionRealm;
    if (key == KeyId::Other)
        return realm != kProductionRealm;
    return true;
}

Outcome authenticate(Standin::State &state, const Value &request, SignonRequest &record,
                     const Script *shaper) {
    const Value *envelope = request.find("za");
    if (!envelope || !envelope->isDictionary())
        return failure(kUndecryptableToken, "Token is missing");
    auto opened = codec::openEnvelope(*envelope);
    if (!opened.ok())
        return failure(kUndecryptableToken, "Token could not be decrypted");
    // Recorded before the account and the dates are checked, so a request refused further down
    // still shows its token and key.
    record.tokenSource = opened->source;
    record.token = opened->token;
    record.key = opened->key;
    const Value &token = opened->token;

    const std::string *user = textOf(token, "b");
    const std::string *realm = textOf(token, "c");
    if (!user || !realm || !keyServesRealm(opened->key, *realm))
        return failure(kUndecryptableToken, "Token could not be decrypted");

    auto account = state.findAccount(*user, *realm);
    // The password is checked before the dates, so a stale token with a wrong password answers
    // kWrongUserOrPassword, not kClockSkew.
    if (!account || !passwordProofHolds(token, account->password))
        return failure(kWrongUserOrPassword, "Invalid user name or password");

    const int64_t now = platform::Clock::now().unixMilliseconds();
    const Value *expires = token.find("e");
    const Value *created = token.find("d");
    auto expiresAt = expires ? expires->asInt64() : std::nullopt;
    auto createdAt = created ? created->asInt64() : std::nullopt;
    // Both bounds are inclusive: "e" equal to now passes, and so does "d" exactly 300,000 ms
    // ahead. A date that yields no integer is refused like a stale one.
    if (!expiresAt || *expiresAt < now || !createdAt || *createdAt > now + kFutureSkewMilliseconds)
        return failure(kClockSkew, "The token is out of date");

    // The client can derive the same key from its own token and password, so the response does not
    // carry it. This can still fail after the proof held, since "h" and "o" must be text here.
    auto key = codec::tgtKeyFor(token, account->password);
    if (!key)
        return failure(kUndecryptableToken, "Token could not be decrypted");

    Value tgt = Value::dictionary({{"b", *user},
                                   {"c", *realm},
                                   {"e", now + kSessionMilliseconds},
                                   {"q", state.issueSession(*account)}});
    using Kind = Script::Kind;
    // Without a shaper the kind is Raw, which matches no branch below, so the answer goes out
    // unaltered.
    const Kind kind = shaper ? shaper->kind : Kind::Raw;
    if (kind == Kind::WrongPrincipal) {
        tgt.set("b", shaper->user);
        tgt.set("c", shaper->realm);
    } else if (kind == Kind::TGTWithout) {
        tgt.erase(shaper->missingKey);
    } else if (kind == Kind::WrongKey) {
        // Still 16 bytes, so encryption succeeds and only the client's decryption under its
        // derived key goes wrong.
        key = randomBytes(16);
    }
    auto pt = codec::encryptTGT(tgt, *key);
    if (!pt.ok())
        return failure(kUndecryptableToken, "Token could not be decrypted");
    // The checksum covers the encrypted bytes, so it has to follow encryptTGT, and it still
    // matches "pt" when the key was swapped above.
    std::string ph =
        codec::sha256Hex(std::string_view(reinterpret_cast<const char *>(pt->data()), pt->size()));
    if (kind == Kind::UpperCaseChecksum)
        ph = platform::uppercased(ph);

    Value response = Value::dictionary({{"ec", 0}, {"pt", *pt}, {"ph", ph}});
    if (kind == Kind::Rotation) {
        const KeyMaterial &next = testing_signon::key(shaper->rotateTo);
        response.set("t", next.version);
        // A dp given by the script replaces the certificate, while "t" still names the version of
        // the key rotated to.
        response.set("dp", shaper->dp.value_or(next.certificatePEM));
    }
    return {std::move(response), std::nullopt, 0};
}

} // namespace testing_signon
