// Test seams of the security layer (library security_testing; programs never link it):
// injected keychain statuses and odd results, item listing and clearing, access groups and lock
// state, failing random and cipher calls, a seeded random source, a missing legacy provider, scripted
// key-roll results, failing entitlement copies; and a maker of RSA certificate authorities and
// leaves for tests and loopback TLS.
//
// Invariants: reset() returns every seam to off; the seams are process-wide, so tests that use them
// reset them in their fixture.
#pragma once

#include <security/certificate.h>
#include <security/keychain.h>
#include <security/status.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::security::testkit {

void reset();

// ---- Keychain ----
enum class KeychainOperation { Add, CopyMatching, Update, Delete };

struct KeychainFilter {
    std::optional<std::string> itemClass;
    std::optional<std::string> service;
    std::optional<std::string> accessGroup;
};

// The next `count` calls of the operation whose query passes the filter answer `status` (no result).
void injectKeychainStatus(KeychainOperation operation, SecurityStatus status, int count = 1,
                          KeychainFilter filter = {});
// The next call answers success without a result.
void injectSuccessWithNoResult(KeychainOperation operation, KeychainFilter filter = {});
// The next call answers success with a result that is neither a dictionary nor an array (a text).
void injectResultOfAnotherType(KeychainOperation operation, KeychainFilter filter = {});

// Every item of the device root's keychain as stored (all groups), or an error status.
SecurityStatus listKeychainItems(Value *items);
SecurityStatus clearKeychainItems();

// The program's access groups, first the default one (none restores the entitlement-derived groups).
void setAccessGroups(std::optional<std::vector<std::string>> groups);
void setLockState(keychain::LockState state);

void scriptKeyRoll(bool rolled, std::optional<Error> error = std::nullopt);
// The force flag of every key-roll call since reset().
std::vector<bool> keyRollForceFlags();

// ---- Crypto ----
void failRandomBytes(int calls);
// The next `calls` cipher calls (symmetric, and RSA encrypt, decrypt and sign) answer `status`.
void failCipherCalls(int calls, SecurityStatus status);
// Random bytes from a deterministic generator seeded with `seed`.
void useSeededRandom(uint64_t seed);
void setLegacyProviderMissing(bool missing);
// While set, every task's entitlement copy reports this error and no value; nullopt turns it off.
void failEntitlementCopies(std::optional<Error> error);

// ---- Certificates ----
struct CertificateSpec {
    std::string commonName = "Test Certificate";
    std::string organization;
    std::string organizationalUnit;
    std::string country;
    std::vector<std::string> dnsNames; // subject alternative names; an address becomes an IP entry
    // Validity, on the platform's date axis; by default from a day before to a year after now.
    std::optional<Date> notBefore;
    std::optional<Date> notAfter;
    std::vector<std::string> policyOIDs;
    uint64_t serial = 1;
};

struct Identity {
    CertificateRef certificate;
    KeyRef privateKey;
    std::string certificatePEM;
    std::string privateKeyPEM; // PKCS#8
};

// A self-signed CA (basic constraints CA, key usage certificate signing). Keys are RSA-2048; one key is
// made per process and shared, so making many certificates stays fast.
Identity makeCertificateAuthority(const CertificateSpec &spec);
// A leaf (server authentication) issued by `issuer`.
Identity makeLeaf(const Identity &issuer, const CertificateSpec &spec);
// A self-signed leaf, issued by nobody the device knows.
Identity makeSelfSignedLeaf(const CertificateSpec &spec);
// The shared RSA-2048 private key, in PKCS#8 PEM.
const std::string &testPrivateKeyPEM();

// Writes certificatePEM and privateKeyPEM to "<folder>/<name>.crt" and "<folder>/<name>.key".
SecurityStatus writeIdentity(const Identity &identity, const std::filesystem::path &folder,
                             const std::string &name);

} // namespace platform::security::testkit
