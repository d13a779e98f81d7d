// The status record, its dictionary form and the marks.
#include <TrevadShared/status.h>

#include <string>

namespace trevad {

using platform::Value;

namespace {

// Keeps the roll's progress as a 64-bit word of small bit fields plus one counter record per type,
// and turns events into changes of both. applyMark edits a TrevadStatus in memory and returns
// whether to write it and which metric to send, leaving both to the caller. statusDictionary and
// statusFromDictionary mirror each other and must agree on keys; both loop over kCounters, so a
// new counter is added there once. A type is an index into these names and into the records, so
// the order here decides which stored key belongs to which record.
constexpr const char *kTypeNames[kRecordTypes] = {"A", "B", "C", "MA", "MB", "MC", "RWA", "RWB", "RWC"};

struct CounterKey {
    const char *name;
    uint64_t TrevadRollRecord::*field;
};
constexpr CounterKey kCounters[] = {
    {"TotalFile", &TrevadRollRecord::TotalFile},   {"TotalBytes", &TrevadRollRecord::TotalBytes},
    {"NumRolled", &TrevadRollRecord::NumRolled},   {"NumPending", &TrevadRollRecord::NumPending},
    {"NumFailed", &TrevadRollRecord::NumFailed},   {"NumChunks", &TrevadRollRecord::NumChunks},
    {"SUSPReason", &TrevadRollRecord::SUSPReason},
};

// Type 3 with NumChunks gives TrevaD_MA_NumChunks. The index is not checked here, so callers keep
// it between 0 and kRecordTypes - 1.
std::string recordKey(int type, const char *counter) {
    return std::string("TrevaD_") + kTypeNames[type] + "_" + counter;
}

// Only unsigned-representable integers count; anything else reads 0.
uint64_t unsignedOf(const Value &v) {
    if (!v.isInteger())
        return 0;
    return v.asUInt64().value_or(0);
}

uint32_t u32Of(const Value &v) {
    // A value too large for 32 bits reads 0 instead of being cut: 4294967297 gives 0, where a bare
    // cast would give 1.
    const uint64_t u = unsignedOf(v);
    return u <= UINT32_MAX ? static_cast<uint32_t>(u) : 0;
}

} // namespace

const char *recordTypeName(int type) { return type >= 0 && type < kRecordTypes ? kTypeNames[type] : "?"; }

TrevadStatus freshStatus() {
    TrevadStatus s;
    s.word = kInitialStatusWord;
    s.control = kInitialControlWord;
    return s;
}

Value statusDictionary(const TrevadStatus &s) {
    Value d = Value::dictionary({
        {"TrevaDStatus", Value::unsignedInteger(s.word)},
        {"TrevaDControl", Value::unsignedInteger(s.control)},
        {"TrevaDLastSusp", Value::unsignedInteger(s.lastSuspension)},
        {"TrevaDVersion", Value::unsignedInteger(s.version)},
        {"TrevaDTotalFiles", Value::unsignedInteger(s.totalFiles)},
        {"TrevaDNumRolled", Value::unsignedInteger(s.filesRolled)},
        {"TrevaDDevCertRollTime", Value::unsignedInteger(s.certificateDelay)},
        {"TrevaDDevCertRollDeadline", Value(s.certificateDeadline)},
    });
    for (int t = 0; t < kRecordTypes; ++t)
        for (const auto &c : kCounters)
            (*d.asDictionary())[recordKey(t, c.name)] = Value::unsignedInteger(s.records[t].*c.field);
    return d;
}

TrevadStatus statusFromDictionary(const Value &d) {
    TrevadStatus s;
    s.word = unsignedOf(d["TrevaDStatus"]);
    s.control = unsignedOf(d["TrevaDControl"]);
    s.lastSuspension = u32Of(d["TrevaDLastSusp"]);
    s.version = u32Of(d["TrevaDVersion"]);
    s.totalFiles = unsignedOf(d["TrevaDTotalFiles"]);
    s.filesRolled = unsignedOf(d["TrevaDNumRolled"]);
    s.certificateDelay = u32Of(d["TrevaDDevCertRollTime"]);
    const Value &deadline = d["TrevaDDevCertRollDeadline"];
    // A deadline stored as an integer is accepted as well as a floating-point one; a value that is
    // no number becomes 0.
    s.certificateDeadline = deadline.isNumber() ? deadline.asDouble().value_or(0) : 0;
    for (int t = 0; t < kRecordTypes; ++t)
        for (const auto &c : kCounters)
            s.records[t].*c.field = unsignedOf(d[recordKey(t, c.name)]);
    return s;
}

void setBits(uint64_t &word, int from, int to, uint64_t value) {
    const int width = to - from + 1;
    // Shifting a 64-bit integer by 64 is undefined in C++, so the full width has its own case.
    // Bits 16 to 18 give width 3 and the mask 7 << 16.
    const uint64_t mask = ((width >= 64 ? ~0ULL : (1ULL << width) - 1)) << from;
    // Bits outside the range keep their value and excess bits of the value are dropped. With 16,
    // 18 and 4, bit 18 ends up set, 16 and 17 clear, and 19 untouched.
    word = (word & ~mask) | ((value << from) & mask);
}

bool runComplete(uint64_t word) { return (word & kCompletionMask) == kCompletionMask; }

const char *completionMetric(uint64_t word) {
    return (word & kNotApplicableMask) == kNotApplicableMask ? "com.corvane.trevad.noroll"
                                                             : "com.corvane.trevad.rolldone";
}

MarkEffect applyMark(TrevadStatus &s, Mark mark, int type, uint64_t files) {
    uint64_t &w = s.word;
    // An out-of-range type falls back to record 0, so the reference is valid even for a mark that
    // uses no record.
    TrevadRollRecord &r = s.records[type >= 0 && type < kRecordTypes ? type : 0];
    switch (mark) {
    case Mark::KeychainRolled:
        setBits(w, 56, 58, 4);
        break;
    case Mark::ClassKeysRolled:
        setBits(w, 16, 18, 4);
        // If either bit is already set, both stay as they are: a start recorded earlier is not
        // repeated, nor is a missing half filled in.
        if (!bit(w, 44) && !bit(w, 57)) {
            setBit(w, 44);
            setBit(w, 57);
        }
        break;
    case Mark::GenerationCreated:
        setBit(w, 17);
        break;
    case Mark::GenerationStarted:
        setBit(w, 44);
        setBit(w, 57);
        break;
    case Mark::VolumeRewrapped:
        setBits(w, 16, 18, 4);
        // The explicit false keeps StatusStore::mark from writing the file; the changed word stays
        // in memory until something else writes it.
        return {false, nullptr};
    case Mark::FileKeyStageFinished:
        // Four bits wide, so bit 31 is cleared as well. FirstFileKeyPassFinished stops at bit 30
        // and leaves 31 alone.
        setBits(w, 28, 31, 4);
        clearBit(w, 6);
        clearBit(w, 35);
        setBit(w, 32);
        setBit(w, 46);
        setBit(w, 50);
        return {true, "com.corvane.trevad.fsroll"};
    case Mark::FirstFileKeyPassFinished:
        // Bit 50 is the end state of the field at 48. Once it is set, setting bit 48 again would
        // make finished content look started.
        if (!bit(w, 50)) {
            setBit(w, 32);
            setBit(w, 48);
        }
        setBits(w, 28, 30, 4);
        // Bit 48 may have been set just above, so this test has to come after that block.
        if (bit(w, 44) || bit(w, 48))
            setBit(w, 5);
        break;
    case Mark::MigratedContentFinished:
        // Moves the field from bit 49 to bit 50: the value 4 clears 48 and 49 and sets 50. A
        // repeated mark finds bit 50 set and changes nothing.
        if (bit(w, 49) && !bit(w, 50)) {
            setBits(w, 48, 50, 4);
            setBit(w, 32);
        }
        break;
    case Mark::RewrapContentFinished:
        if (bit(w, 45) && !bit(w, 46))
            setBits(w, 44, 46, 4);
        break;
    case Mark::FileFailed:
        ++r.NumFailed;
        return {false, nullptr};
    case Mark::ChunkFinished:
        r.NumRolled += files;
        // The counters are unsigned, so the subtraction stops at 0: 3 pending less 5 files gives
        // 0, not a number near the 64-bit maximum.
        r.NumPending = r.NumPending >= files ? r.NumPending - files : 0;
        r.NumChunks = r.NumChunks > 0 ? r.NumChunks - 1 : 0;
        break;
    case Mark::TypeForcedComplete:
        r.NumRolled = r.TotalFile;
        r.NumPending = 0;
        r.NumChunks = 0;
        break;
    case Mark::Save:
        break;
    case Mark::RunCompleted:
        setBit(w, 0);
        clearBit(w, 1);
        break;
    case Mark::EraseStarted:
        setBit(w, 32);
        setBit(w, 33);
        break;
    case Mark::EraseDone:
        setBits(w, 32, 34, 4);
        return {true, "com.corvane.trevad.fserase"};
    case Mark::CertificatesNotApplicable:
        // 0xC sets the upper two bits of the field, here 22 and 23. A rolled certificate gets 4,
        // bit 22 alone, so bit 23 tells the two endings apart.
        setBits(w, 20, 23, 0xC);
        setBits(w, 36, 39, 0xC);
        setBits(w, 40, 43, 0xC);
        break;
    case Mark::DeadlineChosen:
        setBits(w, 20, 21, 2);
        break;
    case Mark::DeviceCertificateRolled:
        setBits(w, 20, 22, 4);
        break;
    case Mark::MessagingCertificateRolled:
        setBits(w, 36, 38, 4);
        return {true, "com.corvane.trevad.idsroll"};
    case Mark::MessagingCertificateRequested:
        setBits(w, 36, 37, 2);
        break;
    case Mark::PairingKeysRolled:
        setBits(w, 24, 26, 4);
        return {true, "com.corvane.trevad.pairroll"};
    case Mark::PairingKeysInProgress:
        // Sets one bit and leaves bit 24 as it was, so the field can read 3 rather than 2.
        setBit(w, 25);
        break;
    case Mark::AccountCertificatesStarted:
        setBits(w, 40, 41, 2);
        break;
    case Mark::AccountCertificatesRenewed:
        setBits(w, 40, 42, 4);
        return {true, "com.corvane.trevad.corvaneidroll"};
    }
    return {};
}

} // namespace trevad
