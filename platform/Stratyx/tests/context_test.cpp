// Contexts: visibility between the two contexts, merges and their notices, delete rules, conflicts,
// failures and rollback, nesting of performAndWait, did-save order, and use from several threads.
#include "fixture.h"

#include <Stratyx/errors.h>
#include <Stratyx/testing.h>

#include <atomic>
#include <thread>

using namespace Stratyx;
using namespace stratyx_test;
using platform::Queue;
using platform::Value;
using Stratyx::testkit::FaultInjector;
using Stratyx::testkit::SaveRecorder;

namespace {

// Exercises a main-queue and a private-queue context that share one store. SetUp wires them with
// MergeBothWays, so a save in one posts a notification that queues a merge on the other's queue.
// The test body runs on the main thread, and the main context's merges wait until it pumps with
// Queue::runUntilIdle(). A performAndWait on the private context runs behind the merges already
// queued there, which makes an empty one a way to drain them. Private objects are used inside such
// blocks.
class StratyxContexts : public ::testing::Test {
protected:
    void SetUp() override {
        stack_ = std::make_unique<Stack>(folder_.file("store.sqlite"));
        merges_ = std::make_unique<MergeBothWays>(*stack_);
    }
    // The wiring goes first so that nothing queues further merges; then the merges still waiting
    // on the private queue and on the main queue are run out before the stack is destroyed.
    void TearDown() override {
        merges_.reset();
        stack_->background->performAndWait([] {});
        Queue::runUntilIdle();
    }

    // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. The save
    // also queues a merge into the private context.
    ManagedObject::Ref savedParent(const std::string &name) {
        auto parent = stack_->main->insertNewObject("Parent");
        parent->setValue("name", Value(name));
        EXPECT_TRUE(stack_->main->save());
        return parent;
    }

    // Members are destroyed in reverse order, so the merge wiring and the contexts are gone before
    // the folder with their store is removed.
    TempFolder folder_;
    std::unique_ptr<Stack> stack_;
    std::unique_ptr<MergeBothWays> merges_;
};

TEST_F(StratyxContexts, PrivateSaveReachesAHeldMainObjectOnlyWhenTheQueuedMergeRuns) {
    auto parent = savedParent("old");
    Queue::runUntilIdle();
    // The flag records which thread delivered the notice, since the change itself is made on the
    // private queue.
    std::vector<std::pair<std::string, bool>> notices; // new value, on the main thread
    auto token = parent->observe("name", platform::kObserveNew, [&](const platform::Change &change) {
        notices.emplace_back(change.newValue.textOr(), Queue::isMainThread());
    });
    stack_->background->performAndWait([&] {
        auto mine = stack_->background->objectWithID(parent->objectID());
        mine->setValue("name", Value("new"));
        ASSERT_TRUE(stack_->background->save());
    });
    // The save has reached the file, but its merge is still queued behind this test, which
    // occupies the main thread, so the held object keeps its old value.
    EXPECT_EQ(parent->textValue("name"), "old");
    EXPECT_TRUE(fetchAll(*stack_->main, "Parent", eq("name", "new")).empty()); // judged by its held value
    EXPECT_TRUE(notices.empty());
    // Runs the queued merge, which updates the held object and fires the observer once.
    Queue::runUntilIdle();
    EXPECT_EQ(parent->textValue("name"), "new");
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, bool>>{{"new", true}}));
}

TEST_F(StratyxContexts, ChangeNoticesCoverDependentKeysAndKeyPathsOverAToOne) {
    auto parent = stack_->main->insertNewObject("Parent");
    auto child = stack_->main->insertNewObject("Child");
    std::map<std::string, int> heard;
    std::vector<platform::ObservationToken> tokens;
    for (const char *key : {"label", "favoriteName", "favorite.name"})
        tokens.push_back(parent->observe(key, platform::kObserveNew,
                                         [&heard, key](const platform::Change &) { ++heard[key]; }));
    // Linking comes before naming, so the child's name change must travel back over the to-one to
    // the parent's observers. Naming the child first would leave a single notice for each favorite
    // key.
    parent->setObject("favorite", child);
    child->setValue("name", Value("Ann"));
    parent->setValue("flag", Value(true));
    parent->setValue("medium", Value(3)); // nothing depends on it
    // "label" hears just the flag, since it depends on the parent's own name and flag. The two
    // favorite keys each hear the link being set and then the child's new name.
    EXPECT_EQ(heard, (std::map<std::string, int>{{"label", 1}, {"favoriteName", 2}, {"favorite.name", 2}}));
}

// Unobserved setters skip the notices entirely; that must end the moment an observation exists and
// last as long as any one of them does.
TEST_F(StratyxContexts, ChangeNoticesFollowTheObservationsPresentAtEachChange) {
    auto parent = stack_->main->insertNewObject("Parent");
    std::vector<std::string> heard; // "<observer>:<old>-><new>"
    auto observer = [&](const char *name) {
        return parent->observe(
            "name", platform::kObserveNew | platform::kObserveOld, [&heard, name](const platform::Change &c) {
                heard.push_back(std::string(name) + ":" + c.oldValue.textOr() + "->" + c.newValue.textOr());
            });
    };
    // Set before there is an observer, so "a" appears later only as an old value.
    parent->setValue("name", Value("a"));
    auto first = observer("1");
    parent->setValue("name", Value("b"));
    first.remove();
    // Falls between the removal of the first observer and the arrival of the next, so no entry
    // mentions the step from "b" to "c" as a change.
    parent->setValue("name", Value("c"));
    auto second = observer("2");
    auto third = observer("3");
    // One of two observers leaves; the other must still be told about "d".
    second.remove();
    parent->setValue("name", Value("d"));
    EXPECT_EQ(heard, (std::vector<std::string>{"1:a->b", "3:c->d"}));
}

TEST_F(StratyxContexts, MergeKeepsUnsavedLocalChangesAndLaterSavesWinPerProperty) {
    auto parent = savedParent("first");
    Queue::runUntilIdle();
    parent->setValue("medium", Value(1)); // unsaved here
    // The private save changes both properties, one of them in conflict with main's unsaved value,
    // so one merge shows both outcomes.
    stack_->background->performAndWait([&] {
        auto mine = stack_->background->objectWithID(parent->objectID());
        mine->setValue("name", Value("second"));
        mine->setValue("medium", Value(2));
        ASSERT_TRUE(stack_->background->save());
    });
    Queue::runUntilIdle();
    EXPECT_EQ(parent->textValue("name"), "second");
    EXPECT_EQ(parent->integerValue("medium"), 1); // the local change wins
    // Writes the local 1 over the 2 already in the file. A row changed elsewhere does not make
    // this save fail, unlike a deleted row.
    ASSERT_TRUE(stack_->main->save());
    // This block runs after the merge that the save above queued on the private queue, so the
    // object it looks up already has medium 1 there.
    stack_->background->performAndWait([&] {
        auto mine = stack_->background->objectWithID(parent->objectID());
        EXPECT_EQ(mine->textValue("name"), "second");
        EXPECT_EQ(mine->integerValue("medium"), 1);
    });
}

TEST_F(StratyxContexts, AnUnsavedInsertIsFoundOnlyByItsOwnContext) {
    auto parent = stack_->main->insertNewObject("Parent");
    parent->setValue("name", Value("draft"));
    // The draft has no row in the file yet, so the fetch must add the context's own pending
    // inserts to what the file returns.
    EXPECT_EQ(fetchAll(*stack_->main, "Parent", eq("name", "draft")),
              std::vector<ManagedObject::Ref>{parent});
    stack_->background->performAndWait(
        [&] { EXPECT_EQ(stack_->background->countForFetchRequest(FetchRequest("Parent")).value(), 0u); });
    // Deleting an object that was never saved cancels the insert, which leaves nothing to write.
    stack_->main->deleteObject(parent);
    EXPECT_TRUE(fetchAll(*stack_->main, "Parent").empty());
    EXPECT_FALSE(stack_->main->hasChanges());
}

TEST_F(StratyxContexts, DeleteRulesCascadeTwoLevelsAndNullifyElsewhere) {
    auto &c = *stack_->main;
    auto parent = c.insertNewObject("Parent");
    auto other = c.insertNewObject("Parent");
    auto child = c.insertNewObject("Child");
    auto toy = c.insertNewObject("Toy");
    auto tag = c.insertNewObject("Tag");
    auto list = c.insertNewObject("List");
    // Setting the child's side is enough to make it one of the parent's children, because the two
    // relationships are inverses; the cascade below depends on that.
    child->setObject("parent", parent);
    toy->setObject("child", child);
    child->addObject("tags", tag);
    parent->addObject("lists", list);
    other->setObject("favorite", child);
    ASSERT_TRUE(c.save());
    Queue::runUntilIdle();

    // The cascade goes from the parent to its list and child, and from the child on to its toy.
    // The tag is reached through a Nullify relationship and survives.
    c.deleteObject(parent);
    EXPECT_TRUE(child->isDeleted());
    EXPECT_TRUE(toy->isDeleted());
    EXPECT_TRUE(list->isDeleted());
    EXPECT_EQ(other->object("favorite"), nullptr); // nullified at once
    // Checked before saving, so pending deletes must already hide their rows. What remains is one
    // Parent, the one named other, and the Tag; the other three entities give 0.
    for (const char *entity : {"Parent", "Child", "Toy", "List", "Tag"})
        EXPECT_EQ(fetchAll(c, entity).size(),
                  std::string(entity) == "Parent" || std::string(entity) == "Tag" ? 1u : 0u)
            << entity;
    ASSERT_TRUE(c.save());
    // Repeats the check from the private context, to show that the cascade and the cleared
    // favorite reached the file and not just main's memory.
    stack_->background->performAndWait([&] {
        auto &b = *stack_->background;
        for (const char *entity : {"Child", "Toy", "List"})
            EXPECT_EQ(b.countForFetchRequest(FetchRequest(entity)).value(), 0u) << entity;
        EXPECT_EQ(b.countForFetchRequest(FetchRequest("Tag")).value(), 1u);
        EXPECT_EQ(b.objectWithID(other->objectID())->object("favorite"), nullptr);
    });
}

TEST_F(StratyxContexts, ChangingAnObjectDeletedElsewhereIsAMergeConflict) {
    auto parent = savedParent("doomed");
    Queue::runUntilIdle();
    // The main thread does not pump after this save, so main still holds the parent as a live
    // object when it edits it.
    stack_->background->performAndWait([&] {
        stack_->background->deleteObject(stack_->background->objectWithID(parent->objectID()));
        ASSERT_TRUE(stack_->background->save());
    });
    parent->setValue("name", Value("edited"));
    platform::Error error;
    EXPECT_FALSE(stack_->main->save(&error));
    EXPECT_TRUE(error.is(kStratyxErrorDomain, kMergeConflictError)) << error.description();
    EXPECT_TRUE(stack_->main->hasChanges());
    EXPECT_EQ(parent->textValue("name"), "edited"); // the changes are kept

    Queue::runUntilIdle(); // the merge: the object leaves fetch results and keeps its last values
    EXPECT_TRUE(fetchAll(*stack_->main, "Parent").empty());
    EXPECT_EQ(parent->textValue("name"), "edited");
    // Merging the delete does not discard the edit, so the save is refused again; rollback is what
    // clears it.
    EXPECT_FALSE(stack_->main->save());
    stack_->main->rollback();
    EXPECT_FALSE(stack_->main->hasChanges());
}

TEST_F(StratyxContexts, InjectedFailuresReachTheCallerAndLeaveTheContextAsItWas) {
    auto injector = FaultInjector::attach(stack_->coordinator);
    auto parent = savedParent("kept");
    // One update and one insert are pending together, so the failed save has to leave both kinds
    // of change in place.
    parent->setValue("name", Value("changed"));
    auto extra = stack_->main->insertNewObject("Parent");
    injector->failNextSave(13 /* SQLITE_FULL */);
    platform::Error error;
    EXPECT_FALSE(stack_->main->save(&error));
    EXPECT_TRUE(error.is(kSqliteErrorDomain, 13));
    EXPECT_TRUE(stack_->main->hasChanges());
    // A permanent identifier comes with a successful save, so after the failure the insert must
    // still carry its temporary one.
    EXPECT_TRUE(extra->objectID().isTemporaryID());
    // Counts 1, the parent saved earlier: no part of the failed save stayed in the file.
    stack_->background->performAndWait(
        [&] { EXPECT_EQ(stack_->background->countForFetchRequest(FetchRequest("Parent")).value(), 1u); });
    // Rollback drops the insert and returns the edited parent to its saved name, so the fetch
    // finds one Parent again.
    stack_->main->rollback();
    EXPECT_FALSE(stack_->main->hasChanges());
    EXPECT_EQ(parent->textValue("name"), "kept");
    EXPECT_EQ(fetchAll(*stack_->main, "Parent").size(), 1u);

    injector->failNextFetch("Parent", 10 /* SQLITE_IOERR */);
    // This fetch uses up the armed failure, so the Child and Parent fetches after it succeed.
    auto fetched = stack_->main->executeFetchRequest(FetchRequest("Parent"));
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.error().is(kSqliteErrorDomain, 10));
    EXPECT_TRUE(stack_->main->executeFetchRequest(FetchRequest("Child")).ok());
    EXPECT_TRUE(stack_->main->executeFetchRequest(FetchRequest("Parent")).ok()); // once only
}

TEST_F(StratyxContexts, PerformAndWaitNestsInlineAndAcrossContexts) {
    int depth = 0;
    stack_->background->performAndWait([&] {
        // The inner call is already on the context's queue, so it must run in place; queueing it
        // behind the outer block would wait forever. A depth of 2 shows that it ran and was on the
        // queue.
        stack_->background->performAndWait([&] { depth = stack_->background->isOnQueue() ? 2 : -1; });
    });
    EXPECT_EQ(depth, 2);

    // The login step: a waiting private block waits on the main context, from a background thread.
    auto parent = savedParent("user");
    std::atomic<bool> done{false};
    ManagedObject::Ref seenOnMain;
    // Needs a second thread, because the main thread has to stay free to serve the main context's
    // block.
    std::thread caller([&] {
        stack_->background->performAndWait([&] {
            auto mine = stack_->background->objectWithID(parent->objectID());
            mine->setValue("name", Value("logged in"));
            EXPECT_TRUE(stack_->background->save());
            stack_->main->performAndWait([&] { seenOnMain = stack_->main->objectWithID(mine->objectID()); });
        });
        // Sent through the main queue, not set directly, because runUntil needs a block to arrive
        // before it looks at the condition again.
        Queue::main()->async([&] { done = true; }); // wakes the pumping main thread
    });
    // Pumps the main queue while the caller works. Joining at once would deadlock: the caller
    // waits for a main block that nobody would run.
    EXPECT_TRUE(Queue::runUntil([&] { return done.load(); }));
    caller.join();
    // Compares references: a context gives back the object it already holds for an identifier, not
    // a second one.
    EXPECT_EQ(seenOnMain, parent);
}

#ifndef NDEBUG
TEST_F(StratyxContexts, UsingARecordOffItsContextsQueueAsserts) {
    // In this style the child process runs the test from its start, instead of forking in the
    // middle of a process whose other threads would not exist in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildTemporariesInside children(folder_);
    ManagedObject::Ref mine;
    // The insert itself is made on the private queue, so the reads below are the first use off it.
    stack_->background->performAndWait([&] { mine = stack_->background->insertNewObject("Parent"); });
    EXPECT_DEATH((void)mine->value("name"), "off the context's queue");
    EXPECT_DEATH((void)stack_->background->hasChanges(), "off the context's queue");
}

TEST_F(StratyxContexts, AWaitCycleAbortsNamingBothContexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildTemporariesInside children(folder_);
    // A sync onto an idle queue runs on the caller's thread, so the cycle needs the private context
    // busy on its own thread, waiting on the main one, while the main thread waits on it.
    EXPECT_DEATH(
        {
            std::atomic<bool> busy{false};
            stack_->background->perform([&] {
                // Set from inside the block, so the main thread starts its wait once the private
                // queue is known to be busy. Either wait may then begin first; the second one
                // closes the cycle.
                busy = true;
                stack_->main->performAndWait([] {});
            });
            while (!busy)
                std::this_thread::yield();
            stack_->background->performAndWait([] {});
        },
        "wait cycle");
}
#endif

TEST_F(StratyxContexts, DidSaveIsPostedAfterEachSaveInSaveOrder) {
    // The recorder observes before the merge wiring, so a post is recorded before its merge is queued.
    merges_.reset();
    auto recorder = SaveRecorder::attach(stack_->coordinator);
    merges_ = std::make_unique<MergeBothWays>(*stack_);
    auto parent = savedParent("one");
    stack_->background->performAndWait([&] {
        stack_->background->objectWithID(parent->objectID())->setValue("name", Value("two"));
        ASSERT_TRUE(stack_->background->save());
        // Gives no DidSave and so no Merge either, which is why the expected order has six entries
        // and not eight.
        ASSERT_TRUE(stack_->background->save()); // nothing changed: no notification
    });
    stack_->main->deleteObject(parent);
    Queue::runUntilIdle(); // merges the private save before the delete is saved
    // Pumping first fixes the order: the private save's merge is recorded before this did-save.
    ASSERT_TRUE(stack_->main->save());
    Queue::runUntilIdle();
    // Lets the merge of the delete run on the private queue, so that the last entry is there
    // before the events are read.
    stack_->background->performAndWait([] {});
    std::vector<std::pair<SaveRecorder::Kind, const void *>> order;
    for (const auto &event : recorder->events())
        order.emplace_back(event.kind, event.context);
    using K = SaveRecorder::Kind;
    // The contexts serve as bare addresses here, compared for identity only.
    const void *m = stack_->main.get(), *b = stack_->background.get();
    EXPECT_EQ(
        order,
        (std::vector<std::pair<K, const void *>>{
            {K::DidSave, m}, {K::Merge, b}, {K::DidSave, b}, {K::Merge, m}, {K::DidSave, m}, {K::Merge, b}}));
    // Entries 0, 2 and 4 are the insert, the update and the delete. The first one matches the
    // parent's identifier as read now, so the insert was announced with its permanent identifier.
    auto events = recorder->events();
    EXPECT_EQ(events[0].inserted, std::vector<std::string>{parent->objectID().URIRepresentation()});
    EXPECT_EQ(events[2].updated, std::vector<std::string>{parent->objectID().URIRepresentation()});
    EXPECT_EQ(events[4].deleted, std::vector<std::string>{parent->objectID().URIRepresentation()});
}

TEST_F(StratyxContexts, BothContextsSaveAndFetchFromSeveralThreads) {
    // The test thread will block in join and cannot pump, so another thread has to serve the main
    // queue.
    Queue::startMainLoopThread();
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Even t uses the main context and odd t the private one, so two threads compete for
            // each context.
            auto &context = t % 2 ? *stack_->background : *stack_->main;
            for (int i = 0; i < kRounds; ++i)
                context.performAndWait([&] {
                    auto parent = context.insertNewObject("Parent");
                    // Each thread has its own range: t = 3, i = 39 gives 3039. Ranges stay apart
                    // while kRounds is at most 1000.
                    parent->setValue("medium", Value(t * 1000 + i));
                    auto child = context.insertNewObject("Child");
                    child->setObject("parent", parent);
                    EXPECT_TRUE(context.save());
                    FetchRequest request("Parent");
                    request.predicate = ge("medium", t * 1000);
                    EXPECT_TRUE(context.executeFetchRequest(request).ok());
                });
        });
    for (auto &thread : threads)
        thread.join();
    // Four threads with 40 rounds each make 160 parents and 160 children.
    stack_->background->performAndWait([&] {
        EXPECT_EQ(stack_->background->countForFetchRequest(FetchRequest("Parent")).value(), 4u * kRounds);
        EXPECT_EQ(stack_->background->countForFetchRequest(FetchRequest("Child")).value(), 4u * kRounds);
    });
    // Waits for the merges queued on main while its loop thread still runs; after the stop,
    // TearDown pumps that queue from the test thread.
    stack_->main->performAndWait([] {});
    Queue::stopMainLoopThread();
}

} // namespace
