// The hello exchange that opens a link, and the key arithmetic of the link and of key rolls.
//
// Each end sends a hello (its identifier and a fresh nonce), then a proof frame: one HMAC-SHA-256 per
// pairing key it holds (the current one, and the next one while a roll runs) over both identifiers
// and both nonces, so a proof is bound to this exchange and replays nothing. An end that does not
// know the peer as its paired device sends no proofs. Keys never travel: a rolled key is derived by
// both ends from the old key and two fresh nonces.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace tellis::link {

inline constexpr int kLinkVersion = 1;
inline constexpr size_t kNonceLength = 32;
inline constexpr size_t kMaximumIdentifierLength = 256;
inline constexpr size_t kMaximumProofs = 2;

struct Hello {
    std::string identifier;
    platform::Data nonce;
};

platform::Value helloBody(const Hello &hello);
// Errors: a missing or malformed identifier, a nonce of the wrong length, another version.
platform::Result<Hello> parseHello(const platform::Value &body);

// The proof that the sender holds `key`.
platform::Data proof(const platform::Data &key, const Hello &sender, const Hello &receiver);
platform::Value proofBody(const std::vector<platform::Data> &proofs);
// The peer's proofs; errors: not an array of at most two 32-byte values.
platform::Result<std::vector<platform::Data>> parseProofs(const platform::Value &body);

// The index of the newest of `keys` (later entries are newer) that one of the peer's proofs shows
// it holds too; none when no proof matches.
std::optional<size_t> matchingKey(const std::vector<platform::Data> &keys,
                                  const std::vector<platform::Data> &proofs, const Hello &peer,
                                  const Hello &self);

// A fresh nonce; an error when no random bytes can be had.
platform::Result<platform::Data> makeNonce();

// The key a roll with these nonces leads to.
platform::Data rolledKey(const platform::Data &oldKey, const platform::Data &initiatorNonce,
                         const platform::Data &responderNonce);
// The proof of one step ("accept", "confirm") of a roll under the new key.
platform::Data rollProof(const platform::Data &newKey, const std::string &step, const std::string &rollID,
                         const platform::Data &initiatorNonce, const platform::Data &responderNonce);

bool sameBytes(const platform::Data &a, const platform::Data &b); // in constant time for equal lengths

} // namespace tellis::link
