// Fetching again over objects a context holds: the file's copies of their rows are not read again,
// yet every change to the file since the last fetch is seen, whoever made it.
#include "fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

using namespace Stratyx;
using namespace stratyx_test;
using platform::Value;

namespace {

// Repeats one fetch over objects the main context holds, and compares the names it finds with a
// list worked out beforehand. HeldList fills a store and keeps a reference to each parent; a test
// then changes the file through the private context or a separate SQLite connection, releases some
// references, or does both. No merges are wired, so the main context can notice outside changes
// only when it fetches.
constexpr int kParents = 40;

// A store of parents "p0" ... "p39" (medium = index), all fetched and held by the main context.
struct HeldList {
    HeldList() : stack(folder.file("store.sqlite")) {
        for (int i = 0; i < kParents; ++i) {
            auto parent = stack.main->insertNewObject("Parent");
            parent->setValue("name", Value("p" + std::to_string(i)));
            parent->setValue("medium", Value(i));
        }
        EXPECT_TRUE(stack.main->save());
        // The references made in the loop are gone by now; this vector is what keeps the objects
        // held.
        held = fetchAll(*stack.main, "Parent", ge("medium", 0));
    }

    // The fetched references end with the call, so calling this does not make released objects
    // held again. Sorting makes the result independent of row order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto &parent : fetchAll(*stack.main, "Parent", ge("medium", 0)))
            out.push_back(parent->textValue("name").value_or("?"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Dropping the reference is what lets go of the object. The names are read through a
    // dereference, so each held parent must have one.
    void letGo(const std::vector<std::string> &names) {
        std::erase_if(held, [&](const ManagedObject::Ref &parent) {
            return std::find(names.begin(), names.end(), *parent->textValue("name")) != names.end();
        });
    }
    // Runs the change and its save in one block on the private queue; the main context is not
    // told.
    void inBackground(const std::function<void(ManagedObjectContext &)> &change) {
        stack.background->performAndWait([&] {
            change(*stack.background);
            EXPECT_TRUE(stack.background->save());
        });
    }
    // A write through a connection of its own, as another process would make it.
    void rawSQL(const std::string &sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(folder.file("store.sqlite").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Belongs inside a block on the given context's queue. Gives null when no saved or pending
    // parent has the name.
    ManagedObject::Ref backgroundParent(ManagedObjectContext &context, const std::string &name) {
        auto found = fetchAll(context, "Parent", eq("name", name));
        return found.empty() ? nullptr : found.front();
    }

    // Declared before the stack, which opens its file in this folder during construction and must
    // be destroyed before the folder is removed.
    TempFolder folder;
    Stack stack;
    std::vector<ManagedObject::Ref> held;
};

// Builds the expected names: allBut({"p5"}) has 39 and allBut({}, {"new"}) has 41. The order is by
// text, "p10" before "p2", and must be the same as in names().
std::vector<std::string> allBut(const std::vector<std::string> &gone,
                                const std::vector<std::string> &added = {}) {
    std::vector<std::string> out = added;
    for (int i = 0; i < kParents; ++i)
        if (std::find(gone.begin(), gone.end(), "p" + std::to_string(i)) == gone.end())
            out.push_back("p" + std::to_string(i));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StratyxFetchReuse, ASecondFetchSeesEveryChangeToTheFile) {
    struct Case {
        const char *change;
        std::function<void(HeldList &)> apply;
        std::vector<std::string> expected;
    };
    // Each case starts from forty held parents. With p5 set to -5 in the file, a held p5 still has
    // medium 5 in memory and matches, while a released p5 is judged by its row and drops out.
    const std::vector<Case> cases = {
        {"nothing", [](HeldList &) {}, allBut({})},
        {"a few objects let go come back from the file",
         [](HeldList &l) {
             l.letGo({"p3", "p17"});
         },
         allBut({})},
        {"most objects let go come back from the file",
         [](HeldList &l) {
             // Releases p0 to p29 and leaves ten held, so this fetch has to take most of its rows
             // from the file again.
             std::vector<std::string> names;
             for (int i = 0; i < 30; ++i)
                 names.push_back("p" + std::to_string(i));
             l.letGo(names);
         },
         allBut({})},
        {"another context inserts a match",
         [](HeldList &l) {
             l.inBackground([](ManagedObjectContext &c) {
                 auto parent = c.insertNewObject("Parent");
                 parent->setValue("name", Value("new"));
                 parent->setValue("medium", Value(100));
             });
         },
         allBut({}, {"new"})},
        {"another connection inserts a match",
         [](HeldList &l) { l.rawSQL("INSERT INTO \"Parent\" (\"name\", \"medium\") VALUES ('raw', 7)"); },
         allBut({}, {"raw"})},
        // A held object is judged by its own values; once let go, by the file's.
        {"another context makes a row stop matching, held",
         [&](HeldList &l) {
             l.inBackground([&](ManagedObjectContext &c) {
                 l.backgroundParent(c, "p5")->setValue("medium", Value(-5));
             });
         },
         allBut({})},
        {"another context makes a row stop matching, let go",
         [&](HeldList &l) {
             l.inBackground([&](ManagedObjectContext &c) {
                 l.backgroundParent(c, "p5")->setValue("medium", Value(-5));
             });
             l.letGo({"p5"});
         },
         allBut({"p5"})},
        {"another connection deletes a row, let go",
         [](HeldList &l) {
             l.rawSQL("DELETE FROM \"Parent\" WHERE \"name\" = 'p9'");
             l.letGo({"p9"});
         },
         allBut({"p9"})},
        {"another context deletes a row after a fetch that read the file, let go",
         [&](HeldList &l) {
             // Fetching after the release makes the store read p2's row anew; the delete that
             // follows must not be hidden by that recent copy.
             l.letGo({"p2"});
             EXPECT_EQ(l.names(), allBut({}));
             l.inBackground([&](ManagedObjectContext &c) { c.deleteObject(l.backgroundParent(c, "p2")); });
         },
         allBut({"p2"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        // A new store for each case, so that one case's change cannot affect the next.
        HeldList list;
        ASSERT_EQ(list.held.size(), static_cast<size_t>(kParents));
        EXPECT_EQ(list.names(), allBut({})); // a first fetch over held objects, before the change
        c.apply(list);
        EXPECT_EQ(list.names(), c.expected);
        EXPECT_EQ(list.names(), c.expected); // and again, from what the fetch above learnt
    }
}

TEST(StratyxFetchReuse, ObjectsLetGoComeBackLoadedWithTheirSavedValues) {
    HeldList list;
    list.letGo({"p3"});
    ManagedObject::Ref back;
    for (const auto &parent : fetchAll(*list.stack.main, "Parent", ge("medium", 0)))
        if (parent->textValue("name") == "p3")
            back = parent;
    ASSERT_TRUE(back);
    // The fetch must return the object with its values filled in, not as a placeholder to be
    // loaded on first access; medium 3 is the index p3 was saved with.
    EXPECT_FALSE(back->isFault());
    EXPECT_EQ(back->integerValue("medium"), 3);
}

} // namespace
