// The rows an import leaves in the store, column by column, against the rows recorded beside this
// data model's fixtures ("import_rows.golden"): the shipped portal projects, the data model's own fixtures
// and a generated reply shaped like the portal's largest, imported fresh and then again as summaries and with
// changes. A faster import may not change a byte of them.
//
// After a deliberate change of what an import stores, PLR_WRITE_IMPORT_ROWS=1 writes the file anew.
#include "fixture.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/project.h>

#include <testing/device_environment.h>
#include <testing/portal/fixtures.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

namespace {

using platform::Value;

// Projects shaped like the portal's replies: forms with grouped questions and answered responses.
Value generatedProjects(int projects, const std::string &suffix) {
    Value::Array out;
    // Numbering restarts here on each call and does not depend on the suffix, so a call with
    // another suffix describes the same objects with other texts. A project takes 43 ids: one for
    // itself and 21 for each of its two forms. The second project is therefore 500043.
    int64_t next = 500000;
    for (int p = 0; p < projects; ++p) {
        const int64_t projectID = next++;
        Value::Array forms;
        for (int f = 0; f < 2; ++f) {
            const int64_t formID = next++;
            Value::Array groups;
            std::vector<int64_t> questionIDs;
            for (int g = 0; g < 2; ++g) {
                Value::Array questions;
                for (int q = 0; q < 3; ++q) {
                    // Noted before the next statement advances the counter, so the list holds the
                    // id this question is about to get.
                    questionIDs.push_back(next);
                    // The sort order runs 3, 2, 1 against rising ids, so sorting by it gives a
                    // different order from sorting by id.
                    questions.push_back(Value::dictionary({{"id", next++},
                                                           {"text", "Question " + std::to_string(q) + suffix},
                                                           {"tat", ":q" + std::to_string(q)},
                                                           {"answer_widget", q == 2 ? "Popup" : "Text Field"},
                                                           {"choices", Value::array({"one", "two"})},
                                                           {"sort_order", 3 - q}}));
                }
                // The group takes its id after its questions, so its number is higher than theirs.
                groups.push_back(Value::dictionary({{"id", next++},
                                                    {"title", "Group" + suffix},
                                                    {"sort_order", g},
                                                    {"questions", Value(questions)}}));
            }
            Value::Array responses;
            for (int r = 0; r < 3; ++r) {
                Value::Array answers;
                // Picks indexes 0, 2 and 4 of the six questions: two from the first group and one
                // from the second. Each list of values ends in a null, which exercises the rule
                // that nulls are not stored.
                for (size_t a = 0; a < 3; ++a)
                    answers.push_back(Value::dictionary(
                        {{"id", next++},
                         {"question_id", questionIDs[a * 2]},
                         {"values", Value::array({"answer " + std::to_string(r) + suffix, Value::null()})}}));
                // The suffix completes the seconds of updated_at: "1" gives 00:00:01. It has to be
                // a single digit, or the text is no longer a timestamp of this form.
                responses.push_back(Value::dictionary({{"id", next++},
                                                       {"title", "Response" + suffix},
                                                       {"form_id", formID},
                                                       {"answers", Value(answers)},
                                                       {"created_at", "2026-01-01T00:00:00Z"},
                                                       {"updated_at", "2026-01-02T00:00:0" + suffix + "Z"}}));
            }
            // Suffix "1" files the responses under "complete" and any other under "pending_info",
            // so a second import with "2" also moves the same responses to another list.
            forms.push_back(Value::dictionary(
                {{"id", formID},
                 {"name", "Form" + suffix},
                 {"is_active", 1},
                 {"form_type", f ? "Enhancement" : "Bug"},
                 {"updated_at", "2026-01-03T00:00:00Z"},
                 {"question_groups", Value(groups)},
                 {"form_responses",
                  Value::dictionary({{suffix == "1" ? "complete" : "pending_info", Value(responses)}})}}));
        }
        out.push_back(Value::dictionary({{"id", projectID},
                                         {"project_name", "Project" + suffix},
                                         {"status", "Active"},
                                         {"forms", Value(forms)}}));
    }
    return Value(out);
}

// Every row of every table but the store's own identity, table by table in row order.
std::string dumpRows(const std::string &path) {
    sqlite3 *db = nullptr;
    // Opened read-only and apart from the store's own connection, so the dump sees only what has
    // been saved and cannot alter it.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> tables;
    sqlite3_stmt *list = nullptr;
    // Sorted by name, so the dump does not depend on the order in which the tables were created.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list,
                       nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    std::ostringstream out;
    for (const auto &table : tables) {
        out << "== " << table << "\n";
        std::string sql = "SELECT * FROM \"" + table + "\"";
        // The store's uuid is its own identity and would differ on every run, so it is left out.
        // The other tables are read by rowid, which makes the order of insertion part of what is
        // compared.
        sql += table == "Z_METADATA" ? " WHERE \"Z_KEY\" <> 'uuid' ORDER BY \"Z_KEY\"" : " ORDER BY rowid";
        sqlite3_stmt *rows = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                out << (c ? " | " : "") << sqlite3_column_name(rows, c) << "=";
                switch (sqlite3_column_type(rows, c)) {
                case SQLITE_NULL:
                    out << "null";
                    break;
                case SQLITE_INTEGER:
                    out << sqlite3_column_int64(rows, c);
                    break;
                case SQLITE_FLOAT: {
                    char text[40];
                    // Seventeen significant digits are enough to tell any two doubles apart. The
                    // "r" in front keeps a real 1 distinct from an integer 1, so a change of
                    // column type shows up as well.
                    std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(rows, c));
                    out << "r" << text;
                    break;
                }
                case SQLITE_TEXT:
                    // The quotes separate the text 'null' from a real null, and the text '1' from
                    // the number.
                    out << "'" << reinterpret_cast<const char *>(sqlite3_column_text(rows, c)) << "'";
                    break;
                default: {
                    const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(rows, c));
                    out << "x";
                    for (int i = 0; i < sqlite3_column_bytes(rows, c); ++i) {
                        // Two hex digits and the terminating zero.
                        char two[3];
                        std::snprintf(two, sizeof two, "%02x", bytes[i]);
                        out << two;
                    }
                }
                }
            }
            out << "\n";
        }
        // Each statement is finalized before the next table, since sqlite3_close refuses to close
        // a connection that still has open statements.
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return out.str();
}

// The members depend on each other in the order they are declared: storePath needs env, the
// coordinator needs the path and the context needs the coordinator. Moving one changes the order
// of initialisation and, in reverse, of destruction.
class ImportRowsTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;

    // Kept here: the loops above walk into it.
    const Value &generated(int projects, const std::string &suffix) {
        // Adding to the end of a deque leaves its existing elements in place, so references from
        // earlier calls stay valid; with a vector they could dangle.
        return kept.emplace_back(generatedProjects(projects, suffix));
    }
    std::deque<Value> kept;

    void importAndSave(const Value &projects) {
        // The context has a private queue, so the work is handed to that queue, and the call
        // returns only when it is done. The assertions inside leave just the lambda, so a failed
        // import is recorded but the test goes on to its dump.
        context->performAndWait([&] {
            auto imported = PLRManagedFeedbackObject::importArray<PLRProject>(projects, *context);
            ASSERT_TRUE(imported.ok()) << imported.error().description();
            platform::Error error;
            // Without the save the rows would not be in the file that dumpRows opens.
            ASSERT_TRUE(context->save(&error)) << error.description();
        });
    }

    std::string storePath = env.root().path() + "/Feedback.sqlite";
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator =
        *PLRFeedbackModel::openStore(storePath);
    std::shared_ptr<Stratyx::ManagedObjectContext> context = [this] {
        auto c = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }();
};

TEST_F(ImportRowsTest, TheStoreHoldsTheRowsItAlwaysHeld) {
    const auto portal = testing_portal::FixtureSet::standard();
    // The order of this array is part of the result, because rows are dumped in the order they
    // were inserted.
    Value::Array first{plr_test::readFixture("project.json"),
                       plr_test::readFixture("conditions_project.json")};
    for (const auto &[id, details] : portal.projects)
        first.push_back(details);
    for (const auto &project : *generated(2, "1").asArray())
        first.push_back(project);
    importAndSave(Value(first));
    // Dumped before the second import changes anything, so a difference can be placed in either
    // the fresh import or the update.
    std::string rows = "# after the first import\n" + dumpRows(storePath);

    // Summaries of what is there, and the generated projects again with other texts.
    Value::Array second;
    for (const auto &[id, details] : portal.projects)
        second.push_back(testing_portal::FixtureSet::summaryOf(details));
    // The same ids as in the first round with suffix "2", so these should update existing objects:
    // "Project1" becomes "Project2".
    for (const auto &project : *generated(2, "2").asArray())
        second.push_back(project);
    importAndSave(Value(second));
    rows += "# after the second import\n" + dumpRows(storePath);

    const std::string golden = std::string(PLUMORA_DATA_FIXTURES) + "/import_rows.golden";
    if (std::getenv("PLR_WRITE_IMPORT_ROWS")) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the skip.
        std::ofstream(golden) << rows;
        // Skipping ends the test here, so a run that rewrites the file is never counted as a
        // passed comparison.
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden);
    std::stringstream expected;
    expected << in.rdbuf();
    // A file that cannot be opened leaves the text empty, and this names the path instead of
    // printing the whole dump as a difference.
    ASSERT_FALSE(expected.str().empty()) << golden << " is missing";
    EXPECT_EQ(rows, expected.str());
}

} // namespace
