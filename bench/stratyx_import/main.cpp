// Import benchmark: 10,000 records of eight attributes and a to-one link, inserted in a private
// context and saved once, against the same rows written by plain prepared SQLite inserts in one
// transaction into an equivalent table (same pragmas, same device root). Each side runs several
// times on a fresh file and keeps its best time; the ratio is ours / baseline speed (higher is better).
// Time is the CPU time of the thread doing the work (each side runs on one thread), so that other
// load on a shared machine does not decide the ratio; the best wall times are printed beside it.
// Growth: our import of ten times the records, in every run.
#include <Stratyx/context.h>
#include <Stratyx/coordinator.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kRecords = 10000;
constexpr int kOwners = 10;
constexpr int kRuns = 9;

// The values of one record, shared by both sides so that they store the same data. The owner is an
// index into each side's own list of owners, not a database key.
struct Row {
    std::string name, note;
    int32_t code;
    int64_t count;
    double score;
    double when;
    bool flag;
    platform::Data payload;
    int owner;
};

// Depends on i alone, so each run inserts the same rows. For i = 3: "record 3", "note for 21",
// code 3, count 300009, score 1.0, flag false, owner 3. The count is widened before multiplying
// because the tenfold run goes past 32 bits, from i = 21,475 on.
Row rowAt(int i) {
    return {"record " + std::to_string(i),
            "note for " + std::to_string(i * 7),
            i % 1000,
            int64_t{i} * 100003,
            i / 3.0,
            700000000.0 + i,
            i % 2 == 0,
            platform::Data{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1, 2, 3, 4, 5, 6},
            i % kOwners};
}

// The attribute names must match the setValue keys in runOurs, and the two relationships name each
// other as inverses. Record's eight attributes correspond to the columns of the baseline's record
// table, where "when" is called "at".
Stratyx::ManagedObjectModel benchModel() {
    using namespace Stratyx;
    ManagedObjectModel model;
    EntityDescription owner("Owner");
    owner.addAttribute("label", AttributeType::String)
        .addRelationship({"records", "Record", "owner", true, false, DeleteRule::Cascade});
    EntityDescription record("Record");
    record.addAttribute("name", AttributeType::String)
        .addAttribute("code", AttributeType::Integer32)
        .addAttribute("count", AttributeType::Integer64)
        .addAttribute("score", AttributeType::Double)
        .addAttribute("when", AttributeType::Date)
        .addAttribute("flag", AttributeType::Boolean)
        .addAttribute("note", AttributeType::String)
        .addAttribute("payload", AttributeType::Binary)
        .addRelationship({"owner", "Owner", "records", false, false, DeleteRule::Nullify});
    model.addEntity(owner);
    model.addEntity(record);
    return model;
}

std::string freshFile(const std::string &folder, const std::string &name) {
    std::filesystem::create_directories(folder);
    // The write-ahead log and shared-memory files go too, so that nothing of the previous run is
    // left beside the new database. Removing a file that does not exist is not an error here.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(folder + "/" + name + suffix);
    return folder + "/" + name;
}

// CPU seconds of the calling thread, and wall seconds from the platform clock.
struct Stopwatch {
    // The CPU clock is read last here and first in lap(), so the CPU interval lies inside the wall
    // interval and leaves out the wall clock reads.
    Stopwatch() : wall(platform::Clock::monotonic()), cpu(threadCPU()) {}
    // Counts only the calling thread, and not its time asleep. A Stopwatch must therefore be
    // started and read on the same thread.
    static double threadCPU() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    struct Lap {
        double cpu, wall;
    };
    // Does not restart the watch; a second call would measure from the same start.
    Lap lap() const { return {threadCPU() - cpu, platform::toSeconds(platform::Clock::monotonic() - wall)}; }
    platform::MonotonicTime wall;
    double cpu;
};

// Sets up the model, store and context before the clock starts, as runBaseline does with its
// schema, so only the inserts and the save are timed.
Stopwatch::Lap runOurs(const std::string &path, int records = kRecords) {
    using namespace Stratyx;
    auto coordinator = PersistentStoreCoordinator::make(benchModel());
    if (!coordinator->addSQLiteStore(path).ok())
        std::abort();
    auto context = ManagedObjectContext::make(ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // Filled in by the block below; performAndWait returns after the block has run, so the value
    // is ready for the return.
    Stopwatch::Lap elapsed{};
    // The importer keeps what it imported, as a caller that goes on to use the records would; they are
    // released after the clock stops.
    std::vector<ManagedObject::Ref> imported;
    context->performAndWait([&] {
        // Created inside the block, so both readings come from the thread that runs it, whichever
        // that is.
        Stopwatch start;
        std::vector<ManagedObject::Ref> owners;
        // The owners come first because each record is linked to one of them.
        for (int o = 0; o < kOwners; ++o) {
            owners.push_back(context->insertNewObject("Owner"));
            owners.back()->setValue("label", platform::Value("owner " + std::to_string(o)));
        }
        for (int i = 0; i < records; ++i) {
            Row row = rowAt(i);
            auto record = context->insertNewObject("Record");
            record->setValue("name", platform::Value(row.name));
            record->setValue("code", platform::Value(row.code));
            record->setValue("count", platform::Value(row.count));
            record->setValue("score", platform::Value(row.score));
            record->setValue("when", platform::Value(platform::Date{row.when}));
            record->setValue("flag", platform::Value(row.flag));
            record->setValue("note", platform::Value(row.note));
            record->setValue("payload", platform::Value(row.payload));
            // Records are dealt out in turn: record 37 goes to owner 7.
            record->setObject("owner", owners[static_cast<size_t>(row.owner)]);
            imported.push_back(std::move(record));
        }
        platform::Error error;
        // One save for all the inserts, matching the baseline's single transaction. A failed save
        // ends the program, since its time would say nothing.
        if (!context->save(&error)) {
            std::fprintf(stderr, "save failed: %s\n", error.description().c_str());
            std::abort();
        }
        elapsed = start.lap();
        // Released after the lap is taken but still inside the block, while the context's thread
        // is in use.
        imported.clear();
    });
    return elapsed;
}

// For statements without results; any failure ends the benchmark, so the callers need no checks.
void exec(sqlite3 *db, const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Creates the tables and the index before the clock starts, then times the inserts from BEGIN to
// COMMIT, including preparing the statements.
Stopwatch::Lap runBaseline(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    exec(db, "CREATE TABLE owner (pk INTEGER PRIMARY KEY, label TEXT)");
    exec(db,
         "CREATE TABLE record (pk INTEGER PRIMARY KEY, name TEXT, code INTEGER, count INTEGER, score REAL, "
         "at REAL, flag INTEGER, note TEXT, payload BLOB, owner INTEGER)");
    // The index exists before the inserts, so each record pays for keeping it up to date.
    exec(db, "CREATE INDEX record_owner ON record (owner)");
    Stopwatch start;
    // Takes the write lock at once, and makes the 10,010 inserts share one commit instead of
    // having one each.
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt *owner = nullptr, *record = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO owner (label) VALUES (?)", -1, &owner, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO record (name, code, count, score, at, flag, note, payload, owner) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &record, nullptr);
    std::vector<int64_t> owners;
    for (int o = 0; o < kOwners; ++o) {
        std::string label = "owner " + std::to_string(o);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before the
        // statement is next bound.
        sqlite3_bind_text(owner, 1, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(owner);
        sqlite3_reset(owner);
        // An INTEGER PRIMARY KEY is the rowid itself, so this is the owner's pk. In the fresh
        // table the ten keys are 1 to 10.
        owners.push_back(sqlite3_last_insert_rowid(db));
    }
    for (int i = 0; i < kRecords; ++i) {
        Row row = rowAt(i);
        // Parameters count from 1 and follow the column order of the INSERT text; changing one
        // means changing the other.
        sqlite3_bind_text(record, 1, row.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(record, 2, row.code);
        sqlite3_bind_int64(record, 3, row.count);
        sqlite3_bind_double(record, 4, row.score);
        sqlite3_bind_double(record, 5, row.when);
        sqlite3_bind_int64(record, 6, row.flag ? 1 : 0);
        sqlite3_bind_text(record, 7, row.note.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(record, 8, row.payload.data(), static_cast<int>(row.payload.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(record, 9, owners[static_cast<size_t>(row.owner)]);
        // An INSERT returns no rows, so SQLITE_DONE is its success code.
        if (sqlite3_step(record) != SQLITE_DONE)
            std::abort();
        // A statement has to be reset before it can be bound and run again.
        sqlite3_reset(record);
    }
    exec(db, "COMMIT");
    // Read after the commit but before closing: closing the last connection to a WAL database
    // normally runs a checkpoint, which is left out of the time. The statements are finalized
    // first because sqlite3_close refuses while any remain.
    Stopwatch::Lap elapsed = start.lap();
    sqlite3_finalize(owner);
    sqlite3_finalize(record);
    sqlite3_close(db);
    return elapsed;
}

} // namespace

int main() {
    auto folder = platform::device::hostPath("/tmp/stratyx-bench");
    if (!folder.ok()) {
        std::fprintf(stderr, "no device root: %s\n", folder.error().description().c_str());
        return 1;
    }
    // Starting values larger than any real run, so the first lap replaces them.
    Stopwatch::Lap ours{1e9, 1e9}, baseline{1e9, 1e9}, tenfold{1e9, 1e9};
    // CPU and wall minima are kept separately and may come from different runs.
    auto keepBest = [](Stopwatch::Lap &best, Stopwatch::Lap lap) {
        best.cpu = std::min(best.cpu, lap.cpu);
        best.wall = std::min(best.wall, lap.wall);
    };
    // The three imports take turns, so a slow spell of the machine does not fall on one side only.
    // The old files are deleted before each import is called, outside its timing.
    for (int run = 0; run < kRuns; ++run) {
        keepBest(baseline, runBaseline(freshFile(*folder, "plain.sqlite")));
        keepBest(ours, runOurs(freshFile(*folder, "ours.sqlite")));
        keepBest(tenfold, runOurs(freshFile(*folder, "tenfold.sqlite"), 10 * kRecords));
    }
    std::filesystem::remove_all(*folder);
    // The ratio divides CPU times: 20 ms for SQLite and 40 ms for ours print 0.50. Growth divides
    // the tenfold time by the normal one, so 10.0 means linear cost and a higher figure means that
    // records get dearer as their number grows.
    std::printf(
        "bench stratyx-import: ratio %.2f (thread CPU: ours %.1f ms, sqlite %.1f ms; wall: ours %.1f ms, "
        "sqlite %.1f ms; %d records, best of %d; 10\u00d7: %.0f ms), growth %.1f\u00d7 for 10\u00d7 work\n",
        baseline.cpu / ours.cpu, ours.cpu * 1000, baseline.cpu * 1000, ours.wall * 1000, baseline.wall * 1000,
        kRecords, kRuns, tenfold.cpu * 1000, tenfold.cpu / ours.cpu);
    return 0;
}
