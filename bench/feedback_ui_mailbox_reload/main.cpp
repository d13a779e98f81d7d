// bench_feedback_ui_mailbox_reload: 50,000 drafts of one project are saved into a fresh feedback
// store; the drafts list's reload (the drafts mailbox's items, newest first, then by ID descending,
// and each row's title) runs in one context, first with nothing loaded, then again with the rows
// held as a shown list holds them. The baseline reads the same rows from a plain SQLite table with
// one prepared SELECT ... ORDER BY into plain structs. Both run in this process; the ratio is
// baseline time / our reload time (higher is better), best of a few runs each. Growth: our reload of
// a store of ten times as many drafts.
#include "../bench_timing.h"

#include <PlumoraData/feedback_object.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/inbox.h>
#include <PlumoraData/model.h>
#include <PlumoraData/project.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::seconds;

constexpr int kDrafts = 50000;
constexpr int kRuns = 3;
constexpr int64_t kProjectID = 1;

// The row's date: a few drafts share each second, so the ID decides between them.
double updatedAt(int i, int drafts = kDrafts) { return 788918400.0 + (int64_t{i} * 7919) % (drafts / 4); }

std::shared_ptr<Stratyx::PersistentStoreCoordinator> fillStore(const std::string &path, int drafts) {
    auto coordinator = PLRFeedbackModel::openStore(path);
    if (!coordinator.ok())
        std::abort();
    auto context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(*coordinator);
    context->performAndWait([&] {
        auto project = PLRConvenience::createFeedbackObjectWithEntityName(*context, PLRProject::entityName(),
                                                                          kProjectID);
        project->setValue("name", platform::Value("Bench"));
        for (int i = 0; i < drafts; ++i) {
            auto draft = PLRConvenience::createFeedbackObjectWithEntityName(
                *context, PLRFormResponse::entityName(), 100 + i);
            draft->setObject("project", project);
            draft->setValue("updatedAt", platform::Value(platform::Date{updatedAt(i, drafts)}));
            draft->setValue("extractedTitle", platform::Value("Draft " + std::to_string(i)));
        }
        if (!context->save())
            std::abort();
    });
    return *coordinator;
}

struct OurTimes {
    double firstLoad = 0; // a fresh context: every row comes from the file
    double reload = 0;    // best of the reloads after it, the rows held as the shown list holds them
};

// What PLRInboxItemsViewController::reloadView asks of its mailbox, with the list's descriptors,
// and the title every row shows.
OurTimes ours(const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator, size_t &rows) {
    const std::vector<Stratyx::SortDescriptor> byDateThenID{{"mailboxSortDate", false}, {"ID", false}};
    OurTimes times;
    auto context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->performAndWait([&] {
        auto found =
            PLRConvenience::findFeedbackObjectWithEntityName(*context, PLRProject::entityName(), kProjectID);
        if (!found.ok() || !*found)
            std::abort();
        auto project = std::static_pointer_cast<PLRProject>(*found);
        std::vector<PLRMailboxItem> shown;
        times.reload = 1e9;
        for (int run = 0; run <= kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto items = PLRDraftsInbox().inboxItemsForProject(project, byDateThenID);
            size_t titled = 0;
            for (const auto &item : items)
                titled += item->itemTitle().empty() ? 0 : 1;
            const double elapsed = seconds(start);
            if (run == 0)
                times.firstLoad = elapsed;
            else
                times.reload = std::min(times.reload, elapsed);
            shown = std::move(items);
            rows = titled;
        }
    });
    return times;
}

void exec(sqlite3 *db, const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
}

struct Row {
    int64_t id;
    double updated;
    std::string title;
};

double baseline(const std::string &folder, size_t &rows) {
    sqlite3 *db = nullptr;
    if (sqlite3_open((folder + "/baseline.sqlite").c_str(), &db) != SQLITE_OK)
        std::abort();
    exec(db,
         "CREATE TABLE response(id INTEGER PRIMARY KEY, remote INTEGER, project INTEGER, completed INTEGER,"
         " stage INTEGER, updated REAL, title TEXT);"
         "CREATE INDEX response_project ON response(project);");
    exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(
            db, "INSERT INTO response(remote,project,completed,stage,updated,title) VALUES(?,?,0,0,?,?)", -1,
            &insert, nullptr) != SQLITE_OK)
        std::abort();
    for (int i = 0; i < kDrafts; ++i) {
        sqlite3_bind_int64(insert, 1, 100 + i);
        sqlite3_bind_int64(insert, 2, kProjectID);
        sqlite3_bind_double(insert, 3, updatedAt(i));
        std::string title = "Draft " + std::to_string(i);
        sqlite3_bind_text(insert, 4, title.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        sqlite3_stmt *select = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT remote, updated, title FROM response WHERE project = ? AND"
                               " (completed = 0 OR completed IS NULL) AND (stage = 0 OR stage IS NULL)"
                               " ORDER BY updated DESC, remote DESC",
                               -1, &select, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_bind_int64(select, 1, kProjectID);
        std::vector<Row> found;
        while (sqlite3_step(select) == SQLITE_ROW)
            found.push_back({sqlite3_column_int64(select, 0), sqlite3_column_double(select, 1),
                             reinterpret_cast<const char *>(sqlite3_column_text(select, 2))});
        sqlite3_finalize(select);
        best = std::min(best, seconds(start));
        rows = found.size();
    }
    sqlite3_close(db);
    return best;
}

} // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "bench_mailbox_reload.XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    size_t ourRows = 0, baseRows = 0, tenfoldRows = 0;
    double base = baseline(folder, baseRows);
    auto coordinator = fillStore(folder + "/Feedback.sqlite", kDrafts);
    OurTimes mine = ours(coordinator, ourRows);
    coordinator = fillStore(folder + "/Tenfold.sqlite", 10 * kDrafts);
    OurTimes tenfold = ours(coordinator, tenfoldRows);
    coordinator.reset();
    std::filesystem::remove_all(folder);
    if (ourRows != baseRows || ourRows != static_cast<size_t>(kDrafts) ||
        tenfoldRows != static_cast<size_t>(10 * kDrafts))
        return 1;
    std::printf("bench feedback_ui_mailbox_reload: ratio %.3f (%d drafts; reload %.1f ms, first load %.1f "
                "ms, raw sqlite %.1f ms; 10\u00d7: reload %.0f ms), growth %.1f\u00d7 for 10\u00d7 work\n",
                base / mine.reload, kDrafts, mine.reload * 1000, mine.firstLoad * 1000, base * 1000,
                tenfold.reload * 1000, tenfold.reload / mine.reload);
    return 0;
}
