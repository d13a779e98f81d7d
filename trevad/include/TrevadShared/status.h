// The key-rolling status: the 64-bit status word of 4-bit step fields, the nine roll records, the
// certificate delay and deadline, and their file "/var/db/trevad/statusfile" (a binary property list
// of 71 unsigned or real numbers). The marks are the only way steps change the word.
#pragma once

#include <foundation/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace trevad {

inline constexpr uint64_t kInitialStatusWord = 0x0110011011110020ULL;
inline constexpr uint64_t kInitialControlWord = 11;
inline constexpr uint64_t kCompletionMask = 0x0444444444440000ULL;
inline constexpr uint64_t kNotApplicableMask = 0x0888888880880000ULL;

// Record types, in file order; numbered 1 to 9 in the file-key roll.
enum RecordType : int {
    kTypeA,
    kTypeB,
    kTypeC,
    kTypeMA,
    kTypeMB,
    kTypeMC,
    kTypeRWA,
    kTypeRWB,
    kTypeRWC,
    kRecordTypes
};
const char *recordTypeName(int type);

struct TrevadRollRecord {
    uint64_t TotalFile = 0;
    uint64_t TotalBytes = 0;
    uint64_t NumRolled = 0;
    uint64_t NumPending = 0;
    uint64_t NumFailed = 0;
    uint64_t NumChunks = 0;
    uint64_t SUSPReason = 0;
    bool finished() const { return NumRolled == TotalFile; }
};

struct TrevadStatus {
    uint64_t word = 0;
    uint64_t control = 0;
    uint32_t lastSuspension = 0;
    uint32_t version = 0;
    uint64_t totalFiles = 0;
    uint64_t filesRolled = 0;
    uint32_t certificateDelay = 0;
    double certificateDeadline = 0;
    std::array<TrevadRollRecord, kRecordTypes> records{};
};

// A fresh status: the initial words, every other value 0.
TrevadStatus freshStatus();

// The 71 keys of the file.
platform::Value statusDictionary(const TrevadStatus &status);
// Every field from its key; a missing or wrong-typed key reads 0.
TrevadStatus statusFromDictionary(const platform::Value &dictionary);

// Bits of the word.
inline bool bit(uint64_t word, int n) { return (word >> n) & 1; }
inline void setBit(uint64_t &word, int n) { word |= 1ULL << n; }
inline void clearBit(uint64_t &word, int n) { word &= ~(1ULL << n); }
// bits a-b := v (only those bits change).
void setBits(uint64_t &word, int from, int to, uint64_t value);

bool runComplete(uint64_t word);
// "com.corvane.trevad.noroll" when every not-applicable bit is set, else ".rolldone".
const char *completionMetric(uint64_t word);

// The marks.
enum class Mark {
    KeychainRolled,
    ClassKeysRolled,
    GenerationCreated,
    GenerationStarted,
    VolumeRewrapped,
    FileKeyStageFinished,
    FirstFileKeyPassFinished,
    MigratedContentFinished,
    RewrapContentFinished,
    FileFailed,
    ChunkFinished,
    TypeForcedComplete,
    Save,
    RunCompleted,
    EraseStarted,
    EraseDone,
    CertificatesNotApplicable,
    DeadlineChosen,
    DeviceCertificateRolled,
    MessagingCertificateRolled,
    MessagingCertificateRequested,
    PairingKeysRolled,
    PairingKeysInProgress,
    AccountCertificatesStarted,
    AccountCertificatesRenewed,
};

struct MarkEffect {
    bool write = true;
    const char *metric = nullptr; // set to 1
};

// Applies a mark to the status (`type` and `files` for the record marks).
MarkEffect applyMark(TrevadStatus &status, Mark mark, int type = 0, uint64_t files = 0);

} // namespace trevad
