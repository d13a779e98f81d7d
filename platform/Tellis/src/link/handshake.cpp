// Hello and proof frames, key matching and roll derivation.
#include <TellisDaemon/handshake.h>

#include <security/digest.h>
#include <security/random.h>

namespace tellis::link {

using namespace platform;

namespace {

Error handshakeError(const std::string &text) {
    return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError, text);
}

// The closing zero keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would otherwise
// give the same message and so the same digest.
void append(Data &out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Raw bytes get no terminator, so their boundaries are clear only while their lengths are fixed,
// as parseHello() ensures for nonces.
void append(Data &out, const Data &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Accepts 0x21 to 0x7e, which leaves out spaces and also the zero byte that append() uses as its
// separator.
bool printable(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

} // namespace

Value helloBody(const Hello &hello) {
    return Value::dictionary({{"v", kLinkVersion}, {"id", hello.identifier}, {"n", Value(hello.nonce)}});
}

Result<Hello> parseHello(const Value &body) {
    // A missing or non-integer version compares unequal as well, so it is refused in the same way.
    if (body["v"].asInt64() != kLinkVersion)
        return handshakeError("a hello of another link version");
    const std::string *identifier = body["id"].asText();
    if (!identifier || identifier->empty() || identifier->size() > kMaximumIdentifierLength ||
        !printable(*identifier))
        return handshakeError("a hello without a usable identifier");
    const Data *nonce = body["n"].asData();
    if (!nonce || nonce->size() != kNonceLength)
        return handshakeError("a hello without a nonce");
    return Hello{*identifier, *nonce};
}

// The sender comes first in both pairs, so the two ends produce different proofs from the same
// key. To check a peer's proof, pass the peer as the sender, as matchingKey() does.
Data proof(const Data &key, const Hello &sender, const Hello &receiver) {
    Data message;
    append(message, "tellis-link-1");
    append(message, sender.identifier);
    append(message, receiver.identifier);
    append(message, sender.nonce);
    append(message, receiver.nonce);
    return security::hmacSHA256(key, message);
}

Value proofBody(const std::vector<Data> &proofs) {
    Value::Array items;
    for (const auto &p : proofs)
        items.emplace_back(p);
    return Value::dictionary({{"p", Value(std::move(items))}});
}

// An empty list is valid here and simply matches no key later. The cap on the count limits how
// many comparisons matchingKey() makes for each key.
Result<std::vector<Data>> parseProofs(const Value &body) {
    const Value::Array *items = body["p"].asArray();
    if (!items || items->size() > kMaximumProofs)
        return handshakeError("a proof frame without its proofs");
    std::vector<Data> proofs;
    for (const auto &item : *items) {
        const Data *p = item.asData();
        if (!p || p->size() != security::kSHA256Length)
            return handshakeError("a proof of the wrong length");
        proofs.push_back(*p);
    }
    return proofs;
}

std::optional<size_t> matchingKey(const std::vector<Data> &keys, const std::vector<Data> &proofs,
                                  const Hello &peer, const Hello &self) {
    // Goes from the last key to the first, so the later key wins: if keys 0 and 2 both match, the
    // result is 2. The decrement inside the test lets the unsigned index reach 0 without wrapping.
    for (size_t i = keys.size(); i-- > 0;) {
        Data expected = proof(keys[i], peer, self);
        bool matched = false;
        for (const auto &p : proofs)
            matched = sameBytes(expected, p) || matched; // every comparison is made
        if (matched)
            return i;
    }
    return std::nullopt;
}

Result<Data> makeNonce() {
    Data nonce(kNonceLength);
    // A failure gives an error and no nonce, so the handshake never goes on with the zero-filled
    // buffer.
    if (security::copyRandomBytes(nonce) != security::kStatusSuccess)
        return Error::make(kGeneralErrorDomain, security::kStatusNotAvailable, "no random bytes for a nonce");
    return nonce;
}

// Both ends get the same new key without sending it, provided they pass the nonces in the same
// order, the initiator's first.
Data rolledKey(const Data &oldKey, const Data &initiatorNonce, const Data &responderNonce) {
    Data message;
    append(message, "tellis-roll-1");
    append(message, initiatorNonce);
    append(message, responderNonce);
    return security::hmacSHA256(oldKey, message);
}

Data rollProof(const Data &newKey, const std::string &step, const std::string &rollID,
               const Data &initiatorNonce, const Data &responderNonce) {
    Data message;
    // The step is part of the label, so a proof made for one step does not match another step of
    // the same roll.
    append(message, "tellis-roll-" + step);
    append(message, rollID);
    append(message, initiatorNonce);
    append(message, responderNonce);
    return security::hmacSHA256(newKey, message);
}

bool sameBytes(const Data &a, const Data &b) {
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length instead of stopping at the first, so the time
    // taken does not show where two values part. Only a difference in length returns early.
    uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

} // namespace tellis::link
