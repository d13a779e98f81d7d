// Fuzz target: the input is the answer of "BatteryQueryForCapacity", a line break, and the answer
// of "SafeLogFile", each JSON (anything but a dictionary: no answer). The gas gauge must pass the
// power source's values as they are and the capacity statistics as the answer's integers (-1 for
// what is missing or no number), absent without an answer; a power-log collection must read and
// remove nothing but the snapshot it asked for, so the planted files stay and the archive holds
// only the archived power log.
#include <VKRLogUtilities.h>
#include <VKRLogging.h>

#include <Tallyhold/testing.h>
#include <testing/hardware_battery.h>
#include <testing/virtual_clock.h>

#include <foundation/files.h>
#include <foundation/json.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace Diagnostics;
using platform::Value;
namespace files = platform::files;

// checkGauge compares the gauge with these same four numbers, so a change here needs the same
// change there. Three of them sit one level down, under "BatteryData", and the gauge must bring
// them up to its top level.
const Value kBatteryFacts = Value::dictionary(
    {{"NominalChargeCapacity", 3100},
     {"BatteryData",
      Value::dictionary({{"MaxCapacity", 2900}, {"CycleCount", 12}, {"DesignCapacity", 3000}})}});
// The loop after each collection compares these texts byte for byte. Only the third path may show
// up in the archive, as "PLArchive/a.PLSQL.gz".
const std::pair<const char *, std::string> kPlanted[] = {
    {"/var/mobile/secret.db", "secret"},
    {"/tmp/planted.PLSQL", "planted"},
    {"/var/mobile/Library/BatteryLife/Archives/a.PLSQL.gz", "archived"},
};

// Says which property failed, so a crash report names it.
void checkAt(bool holds, int line) {
    if (holds)
        return;
    std::fprintf(stderr, "powerlog_answers: the check at line %d failed\n", line);
    std::abort();
}
// Variadic because the preprocessor splits arguments at commas inside braces, as in the two-name
// set compared below. As a macro, it also makes __LINE__ the line of the failing check.
#define check(...) checkAt((__VA_ARGS__), __LINE__)

// Built once per process and shared by every input, so each run has to leave the device folder as
// it found it.
struct Harness {
    std::string root;
    std::unique_ptr<testing_support::VirtualClockScope> clock;

    Harness() {
        root = (std::filesystem::temp_directory_path() / "powerlog_answers_fuzz.XXXXXX").string();
        // mkdtemp replaces the X's in place, so root holds the real folder name afterwards.
        if (!mkdtemp(root.data()))
            std::abort();
        // Has to come before the first file is created: device paths such as "/tmp/planted.PLSQL"
        // lie below this root, and entriesOf reads the variable again.
        setenv("DEVICE_ROOT", root.c_str(), 1);
        clock = std::make_unique<testing_support::VirtualClockScope>();
        VKRLog().setMaximumLevel(0);
        check(testing_hardware::installPowerSourceBattery(kBatteryFacts).ok());
        check(files::createPrivateFolder(kVKRLogArchiveFolder).ok());
        for (const auto &[path, text] : kPlanted) {
            check(files::createFolder(std::filesystem::path(path).parent_path().string()).ok());
            check(files::writeAtomically(path, text).ok());
        }
        check(files::createSymbolicLink("/tmp/link.PLSQL", "/var/mobile/secret.db").ok());
    }
    ~Harness() {
        // With an error_code, remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

std::optional<Value::Dictionary> answerOf(std::string_view text) {
    auto parsed = platform::json::read(text);
    if (!parsed.ok() || !parsed->isDictionary())
        return std::nullopt;
    return *parsed->asDictionary();
}

std::set<std::string> entriesOf(const std::string &devicePath) {
    std::set<std::string> paths;
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    check(archive_read_open_filename(a, (std::string(getenv("DEVICE_ROOT")) + devicePath).c_str(), 4096) ==
          ARCHIVE_OK);
    archive_entry *entry = nullptr;
    // Stops at the first result other than ARCHIVE_OK, the normal end of the archive included.
    // Names go into a set, so neither order nor repetition counts.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK)
        paths.insert(archive_entry_pathname(entry));
    archive_read_free(a);
    return paths;
}

void checkGauge(const Value &gauge, const std::optional<Value::Dictionary> &capacity) {
    check(gauge["nominalChargeCapacity"] == Value(3100) && gauge["fullChargeCapacity"] == Value(2900) &&
          gauge["cycleCount"] == Value(12) && gauge["designCapacity"] == Value(3000) &&
          gauge["lifetimeDataRaw"] == Value(""));
    Value answer = capacity ? Value(*capacity) : Value();
    for (const char *key : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"}) {
        // Without an answer the keys must be missing altogether; -1 is kept for an answer that
        // lacks the number.
        if (!capacity) {
            check(!gauge.contains(key));
            continue;
        }
        const Value *given = answer.find(key);
        const Value &got = gauge[key];
        check(got.kind() == Value::Kind::Integer);
        // For example, a missing key or "12" must give -1, and 42 must give 42. For 4.5 only the
        // integer kind checked above is required, whatever the rounding.
        if (!given || !given->isNumber())
            check(got == Value(-1));
        else if (given->kind() == Value::Kind::Integer)
            check(got == *given);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness harness;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\n');
    auto capacity = answerOf(input.substr(0, split));
    // Without a line break, split + 1 would wrap round to 0 and the whole input would serve as the
    // second answer too. The empty text keeps the two apart.
    auto snapshot = answerOf(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    Tallyhold::testkit::cannedAnswer("BatteryQueryForCapacity", capacity);
    Tallyhold::testkit::cannedAnswer("SafeLogFile", snapshot);

    VKRLogUtilities logs;
    auto gauge = logs.getGasGaugeData();
    check(gauge.has_value());
    checkGauge(Value(*gauge), capacity);

    std::string path;
    check(logs.collectLogfile(&path, kVKRCollectPowerLogs));
    // Equality works both ways: a missing archived log fails as surely as an extra file does.
    check(entriesOf(path) == std::set<std::string>{"PLArchive", "PLArchive/a.PLSQL.gz"});
    check(files::removeItem(path).ok());
    for (const auto &[planted, text] : kPlanted) {
        auto bytes = files::readFile(planted);
        check(bytes.ok() && std::string(bytes->begin(), bytes->end()) == text);
    }
    // The loop above covers secret.db, the link's target; this covers the link itself.
    check(files::attributesOfLink("/tmp/link.PLSQL").ok());
    check(!files::exists(kVKRCollectionArea));
    return 0;
}
