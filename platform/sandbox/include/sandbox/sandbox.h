// The sandbox stand-in: whether a peer may read a file's metadata, read its data or write it, judged
// from the peer's uid and groups against the file's owner, group and mode (as the kernel would), with
// rules tests add on top; and read extensions: unguessable tokens, each granting the reading of one
// file, that the issuing process can verify.
//
// Invariants: a path is judged as it resolves now (links followed); a missing file is never allowed;
// a token verifies only for the path it was issued for, and only in the process that issued it.
#pragma once

#include <xpc/peer.h>

#include <foundation/result.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::sandbox {

enum class Operation { ReadMetadata, ReadData, WriteData };

// "file-read-metadata", "file-read-data", "file-write-data"
const char *operationName(Operation op);
std::optional<Operation> operationNamed(std::string_view name);

// True when `peer` may perform `op` on the host path.
bool check(const xpc::PeerIdentity &peer, Operation op, const std::string &path);

// Rules for tests: a rule for a pid (0: any) and a path prefix overrides the file-mode judgement.
void addTestRule(pid_t pid, Operation op, const std::string &pathPrefix, bool allow);
void clearTestRules();

inline constexpr const char *kReadExtensionClass = "com.corvane.app-sandbox.read";

// Issues a read extension for the host path: a random 128-bit token as 32 hexadecimal digits.
Result<std::string> issueReadExtension(const std::string &path);
// Whether `token` was issued by this process for exactly this path.
bool verifyReadExtension(const std::string &token, const std::string &path);
// The next issue fails (tests).
void failNextIssue();

} // namespace platform::sandbox
