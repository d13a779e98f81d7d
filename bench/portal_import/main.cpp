// bench_portal_import: imports a generated portal reply of about 10,000 records (projects, forms,
// groups, questions, responses, answers) into a fresh feedback store and saves it, then inserts the
// same rows into plain SQLite tables with prepared statements in one transaction. Both run in this
// process on the same machine, five times each on fresh files, keeping each side's best; time is the
// CPU time of the thread doing the work (each side runs on one), so that other load on a shared
// machine does not decide the ratio. The ratio is baseline time / our time (higher is better).
// Growth: our import and save of a reply ten times as large, best of five.
#include "../bench_timing.h"

#include <PlumoraData/model.h>
#include <PlumoraData/project.h>

#include <foundation/value.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using platform::Value;

constexpr int kRuns = 5, kTenfoldRuns = 5;
// Each count is per parent. At scale 1 they multiply to 20 projects, 100 forms, 200 groups, 2,000
// questions, 1,000 responses and 7,000 answers, 10,320 records in all.
constexpr int kProjects = 20, kForms = 5, kGroups = 2, kQuestions = 10, kResponses = 10, kAnswers = 7;

struct Counts {
    long projects = 0, forms = 0, groups = 0, questions = 0, responses = 0, answers = 0;
    long total() const { return projects + forms + groups + questions + responses + answers; }
};

// Builds the reply from the inside out, because a parent's dictionary needs its finished child
// array. One counter numbers records of all kinds, so no id repeats and children get lower ids
// than their parent: the first ten questions are 1 to 10 and their group is 11. The loop headers
// add to counts without resetting it, so the caller passes a zeroed one. Scale multiplies the
// projects alone; the shape below each project stays the same.
Value generate(Counts &counts, int scale = 1) {
    Value::Array projects;
    int64_t next = 1;
    for (int p = 0; p < kProjects * scale; ++p, ++counts.projects) {
        Value::Array forms;
        for (int f = 0; f < kForms; ++f, ++counts.forms) {
            Value::Array groups;
            std::vector<int64_t> questionIDs;
            for (int g = 0; g < kGroups; ++g, ++counts.groups) {
                Value::Array questions;
                for (int q = 0; q < kQuestions; ++q, ++counts.questions) {
                    // The id is noted before next++ uses it in the dictionary below, so that
                    // answers can refer to this question.
                    questionIDs.push_back(next);
                    questions.push_back(Value::dictionary({{"id", next++},
                                                           {"text", "Question text"},
                                                           {"tat", ":q" + std::to_string(q)},
                                                           {"answer_widget", "Text Field"},
                                                           {"sort_order", q}}));
                }
                groups.push_back(Value::dictionary({{"id", next++},
                                                    {"title", "Group"},
                                                    {"sort_order", g},
                                                    {"questions", Value(questions)}}));
            }
            Value::Array responses;
            for (int r = 0; r < kResponses; ++r, ++counts.responses) {
                Value::Array answers;
                // Answer a refers to question a of the same form. With 7 answers and 10 questions
                // per group, all of them point into the form's first group. kAnswers must stay
                // within kGroups * kQuestions, here 20, or the index runs past questionIDs.
                for (int a = 0; a < kAnswers; ++a, ++counts.answers)
                    answers.push_back(Value::dictionary({{"id", next++},
                                                         {"question_id", questionIDs[static_cast<size_t>(a)]},
                                                         {"values", Value::array({"an answer"})}}));
                responses.push_back(Value::dictionary({{"id", next++},
                                                       {"title", "Response"},
                                                       {"answers", Value(answers)},
                                                       {"created_at", "2026-01-01T00:00:00Z"}}));
            }
            forms.push_back(
                Value::dictionary({{"id", next++},
                                   {"name", "Form"},
                                   {"is_active", 1},
                                   {"form_type", "Bug"},
                                   {"question_groups", Value(groups)},
                                   {"form_responses", Value::dictionary({{"complete", Value(responses)}})}}));
        }
        projects.push_back(Value::dictionary(
            {{"id", next++}, {"project_name", "Project"}, {"status", "Active"}, {"forms", Value(forms)}}));
    }
    return Value(projects);
}

struct OurTimes {
    double import = 0, save = 0;
    double total() const { return import + save; }
};

// Clears the database together with the side files SQLite may keep next to it, since a leftover
// log or journal must not be paired with a new database of the same name. Removing a file that
// does not exist is not an error, so the first run passes through here too.
std::string freshFile(const std::string &folder, const std::string &name) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(folder + "/" + name + suffix);
    return folder + "/" + name;
}

// Times one import and one save into a new store. Opening the store and making the context stay
// outside the clock, as opening the database and creating tables do in baseline.
OurTimes ours(const Value &reply, const std::string &folder) {
    auto coordinator = PLRFeedbackModel::openStore(freshFile(folder, "Feedback.sqlite"));
    if (!coordinator.ok())
        std::abort();
    auto context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(*coordinator);
    OurTimes times;
    // Both readings of each interval are taken inside the block, because thread CPU time can only
    // be compared within one thread and the block may run on the context's queue. The call waits
    // for the block, so times is filled in before it is returned.
    context->performAndWait([&] {
        double start = bench::threadCPUSeconds();
        auto projects = PLRManagedFeedbackObject::importArray<PLRProject>(reply, *context);
        if (!projects.ok())
            std::abort();
        times.import = bench::threadCPUSeconds() - start;
        start = bench::threadCPUSeconds();
        if (!context->save())
            std::abort();
        times.save = bench::threadCPUSeconds() - start;
    });
    return times;
}

void exec(sqlite3 *db, const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
}

// Writes the reply's rows with plain SQLite and returns the thread CPU seconds from BEGIN through
// COMMIT, including preparing and finalizing the statements. The file and its tables are made
// before the clock starts.
double baseline(const Value &reply, const std::string &folder) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(freshFile(folder, "baseline.sqlite").c_str(), &db) != SQLITE_OK)
        std::abort();
    // In each table id is an alias of SQLite's rowid, which the inserts leave out and SQLite
    // assigns. The reply's own id goes into remote.
    exec(db, "CREATE TABLE project(id INTEGER PRIMARY KEY, remote INTEGER, name TEXT, status TEXT);"
             "CREATE TABLE form(id INTEGER PRIMARY KEY, remote INTEGER, project INTEGER, name TEXT, active "
             "INTEGER, type INTEGER);"
             "CREATE TABLE grp(id INTEGER PRIMARY KEY, remote INTEGER, form INTEGER, title TEXT, sort REAL, "
             "pos INTEGER);"
             "CREATE TABLE question(id INTEGER PRIMARY KEY, remote INTEGER, grp INTEGER, text TEXT, role "
             "TEXT, widget INTEGER, pos INTEGER);"
             "CREATE TABLE response(id INTEGER PRIMARY KEY, remote INTEGER, form INTEGER, project INTEGER, "
             "title TEXT, created REAL);"
             "CREATE TABLE answer(id INTEGER PRIMARY KEY, remote INTEGER, response INTEGER, question "
             "INTEGER, vals BLOB);");
    auto prepare = [db](const char *sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            std::abort();
        return s;
    };
    const double start = bench::threadCPUSeconds();
    exec(db, "BEGIN");
    sqlite3_stmt *project = prepare("INSERT INTO project(remote,name,status) VALUES(?,?,?)");
    sqlite3_stmt *form = prepare("INSERT INTO form(remote,project,name,active,type) VALUES(?,?,?,?,?)");
    sqlite3_stmt *group = prepare("INSERT INTO grp(remote,form,title,sort,pos) VALUES(?,?,?,?,?)");
    sqlite3_stmt *question =
        prepare("INSERT INTO question(remote,grp,text,role,widget,pos) VALUES(?,?,?,?,?,?)");
    sqlite3_stmt *response =
        prepare("INSERT INTO response(remote,form,project,title,created) VALUES(?,?,?,?,?)");
    sqlite3_stmt *answer = prepare("INSERT INTO answer(remote,response,question,vals) VALUES(?,?,?,?)");
    // The reset makes the statement ready for its next row but keeps the old bindings, so the
    // loops below bind every parameter again before each run.
    auto run = [](sqlite3_stmt *s) {
        if (sqlite3_step(s) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(s);
    };
    // SQLITE_TRANSIENT makes SQLite copy the text during the bind, so the string need not outlive
    // this line.
    auto text = [](sqlite3_stmt *s, int i, const Value &v) {
        sqlite3_bind_text(s, i, v.textOr("").c_str(), -1, SQLITE_TRANSIENT);
    };
    // Parents are inserted before their children, because each child row stores the row number its
    // parent was given.
    for (const auto &p : *reply.asArray()) {
        sqlite3_bind_int64(project, 1, *p["id"].asInt64());
        text(project, 2, p["project_name"]);
        text(project, 3, p["status"]);
        run(project);
        // Saved at once, since the next insert on this connection, of whatever table, replaces the
        // last row number.
        int64_t projectRow = sqlite3_last_insert_rowid(db);
        for (const auto &f : *p["forms"].asArray()) {
            sqlite3_bind_int64(form, 1, *f["id"].asInt64());
            sqlite3_bind_int64(form, 2, projectRow);
            text(form, 3, f["name"]);
            // The active flag and type are bound as constants, so the baseline spends nothing on
            // converting is_active or form_type.
            sqlite3_bind_int(form, 4, 1);
            sqlite3_bind_int(form, 5, 0);
            run(form);
            int64_t formRow = sqlite3_last_insert_rowid(db);
            // Positions restart at 0 in each form, and qpos does the same in each group; they
            // record the order in the array, apart from the sort_order given in the reply.
            int gpos = 0;
            for (const auto &g : *f["question_groups"].asArray()) {
                sqlite3_bind_int64(group, 1, *g["id"].asInt64());
                sqlite3_bind_int64(group, 2, formRow);
                text(group, 3, g["title"]);
                sqlite3_bind_double(group, 4, *g["sort_order"].asDouble());
                sqlite3_bind_int(group, 5, gpos++);
                run(group);
                int64_t groupRow = sqlite3_last_insert_rowid(db);
                int qpos = 0;
                for (const auto &q : *g["questions"].asArray()) {
                    sqlite3_bind_int64(question, 1, *q["id"].asInt64());
                    sqlite3_bind_int64(question, 2, groupRow);
                    text(question, 3, q["text"]);
                    text(question, 4, q["tat"]);
                    sqlite3_bind_int(question, 5, 0);
                    sqlite3_bind_int(question, 6, qpos++);
                    run(question);
                }
            }
            for (const auto &r : *f["form_responses"]["complete"].asArray()) {
                sqlite3_bind_int64(response, 1, *r["id"].asInt64());
                sqlite3_bind_int64(response, 2, formRow);
                sqlite3_bind_int64(response, 3, projectRow);
                text(response, 4, r["title"]);
                // A constant is bound here, so the baseline does no date parsing for created_at.
                sqlite3_bind_double(response, 5, 788918400.0);
                run(response);
                int64_t responseRow = sqlite3_last_insert_rowid(db);
                for (const auto &a : *r["answers"].asArray()) {
                    sqlite3_bind_int64(answer, 1, *a["id"].asInt64());
                    sqlite3_bind_int64(answer, 2, responseRow);
                    // This column takes the question's id from the reply, not its row number, so
                    // no lookup from one to the other is needed.
                    sqlite3_bind_int64(answer, 3, *a["question_id"].asInt64());
                    // The array has static storage and never changes, which is what SQLITE_STATIC
                    // requires for binding without a copy. Subtracting 1 leaves out the
                    // terminating null, so 13 bytes are stored.
                    static const char kValues[] = "[\"an answer\"]";
                    sqlite3_bind_blob(answer, 4, kValues, sizeof kValues - 1, SQLITE_STATIC);
                    run(answer);
                }
            }
        }
    }
    // SQLite refuses to close a connection that still has unfinalized statements, so they go
    // before sqlite3_close.
    for (sqlite3_stmt *s : {project, form, group, question, response, answer})
        sqlite3_finalize(s);
    // The commit falls inside the clock, so its CPU time counts towards the baseline, as the save
    // counts towards ours.
    exec(db, "COMMIT");
    const double elapsed = bench::threadCPUSeconds() - start;
    sqlite3_close(db);
    return elapsed;
}

} // namespace

int main() {
    // The two sizes are counted apart, so the record total printed at the end is that of the
    // smaller reply.
    Counts counts, tenfoldCounts;
    Value reply = generate(counts);
    std::string folder = (std::filesystem::temp_directory_path() / "bench_portal_import.XXXXXX").string();
    // mkdtemp replaces the X's in place, so folder holds the real directory name from here on.
    if (!mkdtemp(folder.data()))
        return 1;
    Value tenfold = generate(tenfoldCounts, 10);
    // The starting values are larger than any measured time, so the first run always replaces
    // them.
    double base = 1e300, tenfoldTime = 1e300;
    OurTimes mine{1e300, 1e300};
    // The ten-times runs come between the others, so that both sizes meet the same load.
    for (int run = 0; run < kRuns; ++run) {
        base = std::min(base, baseline(reply, folder));
        OurTimes times = ours(reply, folder);
        // The best run is kept whole, not the best import and the best save separately, so the two
        // printed parts come from one run and add up to the total used in the ratio.
        if (times.total() < mine.total())
            mine = times;
        if (run < kTenfoldRuns)
            tenfoldTime = std::min(tenfoldTime, ours(tenfold, folder).total());
    }
    std::filesystem::remove_all(folder);
    // A ratio of 2 means our import and save took half the baseline's CPU time. A growth near 10
    // means the time rises in step with the number of records; a figure well above that means it
    // rises faster.
    std::printf(
        "bench portal_import: ratio %.3f (%ld records; import %.1f ms + save %.1f ms, raw sqlite %.1f ms; "
        "thread CPU, best of %d; 10\u00d7: %.0f ms), growth %.1f\u00d7 for 10\u00d7 work\n",
        base / mine.total(), counts.total(), mine.import * 1000, mine.save * 1000, base * 1000, kRuns,
        tenfoldTime * 1000, tenfoldTime / mine.total());
    return 0;
}
