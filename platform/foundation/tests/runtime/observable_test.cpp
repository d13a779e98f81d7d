// Change observation: options, key paths through to-one links that are rewired, dependent keys.
#include <foundation/observable.h>

#include <gtest/gtest.h>

namespace {

using namespace platform;

class Task : public Observable {
public:
    // Nothing sets "remaining" directly. Its observers hear of a change only through this link to
    // the two stored keys.
    Task() { setDependentKeys("remaining", {"bytesToUpload", "bytesSent"}); }
    // Observers get their values through here, as willChange and didChange pass only a key. An
    // unknown key gives a null value.
    Value valueForKey(const std::string &key) const override {
        if (key == "bytesToUpload")
            return bytesToUpload_;
        if (key == "bytesSent")
            return bytesSent_;
        if (key == "remaining")
            return bytesToUpload_ - bytesSent_;
        return {};
    }
    void setBytesToUpload(int64_t v) { set("bytesToUpload", bytesToUpload_, v); }
    void setBytesSent(int64_t v) { set("bytesSent", bytesSent_, v); }

private:
    // The old value can be read only before the field is written and the new one only after, so
    // the assignment must stay between the two calls.
    void set(const std::string &key, int64_t &field, int64_t v) {
        willChange(key);
        field = v;
        didChange(key);
    }
    int64_t bytesToUpload_ = 0;
    int64_t bytesSent_ = 0;
};

class Upload : public Observable {
public:
    // Gives the next object on a key path. Null, for another key or an unset link, ends the path
    // there.
    std::shared_ptr<Observable> objectForKey(const std::string &key) const override {
        return key == "uploadTask" ? task_ : nullptr;
    }
    // willChange must run while the old task is still linked, so that a path through it can read
    // its old value.
    void setUploadTask(std::shared_ptr<Task> t) {
        willChange("uploadTask");
        task_ = std::move(t);
        didChange("uploadTask");
    }

private:
    std::shared_ptr<Task> task_;
};

struct Seen {
    Value oldValue, newValue;
    bool prior, initial;
};

// The block keeps a reference, so the vector must outlive the observation.
ObservationBlock recordInto(std::vector<Seen> &seen) {
    return [&seen](const Change &c) { seen.push_back({c.oldValue, c.newValue, c.isPrior, c.isInitial}); };
}

TEST(ObservableTest, OptionsChooseWhatIsReported) {
    auto task = std::make_shared<Task>();
    // Set before anyone observes, so 5 appears only as the initial value and not as a change.
    task->setBytesToUpload(5);
    std::vector<Seen> seen;
    int context = 0;
    void *gotContext = nullptr;
    auto token = task->observe(
        "bytesToUpload", kObserveNew | kObserveOld | kObserveInitial | kObservePrior,
        [&](const Change &c) {
            gotContext = c.context;
            seen.push_back({c.oldValue, c.newValue, c.isPrior, c.isInitial});
        },
        &context);
    task->setBytesToUpload(9);
    // One report comes from observe itself with the current value. The one setter call then gives
    // two: a prior one with only the old value, and one after the change with 5 and 9.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].initial);
    EXPECT_EQ(seen[0].newValue, Value(5));
    EXPECT_TRUE(seen[1].prior);
    EXPECT_EQ(seen[1].oldValue, Value(5));
    EXPECT_TRUE(seen[1].newValue.isNull());
    EXPECT_EQ(seen[2].oldValue, Value(5));
    EXPECT_EQ(seen[2].newValue, Value(9));
    // The pointer passed to observe comes back unchanged with the report.
    EXPECT_EQ(gotContext, &context);

    token.remove();
    task->setBytesToUpload(1);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ObservableTest, KeyPathFollowsANewToOneObject) {
    auto upload = std::make_shared<Upload>();
    auto first = std::make_shared<Task>();
    auto second = std::make_shared<Task>();
    // The tasks start with different values, so each report shows which one it came from.
    first->setBytesToUpload(10);
    second->setBytesToUpload(20);
    upload->setUploadTask(first);

    std::vector<Seen> seen;
    std::vector<std::string> paths;
    auto token = upload->observe("uploadTask.bytesToUpload", kObserveNew | kObserveOld, [&](const Change &c) {
        paths.push_back(c.keyPath);
        seen.push_back({c.oldValue, c.newValue, c.isPrior, c.isInitial});
    });
    first->setBytesToUpload(11);
    upload->setUploadTask(second); // the path's value changes with the link
    first->setBytesToUpload(12);   // no longer on the path
    second->setBytesToUpload(21);
    upload->setUploadTask(nullptr);
    second->setBytesToUpload(22);

    // The four reports are 10 to 11, 11 to 20 when the link moves, 20 to 21, and 21 to null when
    // the link is cleared. Setting 12 and 22 reports nothing, because each task had left the path
    // by then.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(paths[0], "uploadTask.bytesToUpload");
    EXPECT_EQ(seen[0].oldValue, Value(10));
    EXPECT_EQ(seen[0].newValue, Value(11));
    EXPECT_EQ(seen[1].oldValue, Value(11));
    EXPECT_EQ(seen[1].newValue, Value(20));
    EXPECT_EQ(seen[2].newValue, Value(21));
    EXPECT_EQ(seen[3].oldValue, Value(21));
    EXPECT_TRUE(seen[3].newValue.isNull());
}

TEST(ObservableTest, DependentKeysChangeWithTheKeysTheyDependOn) {
    auto task = std::make_shared<Task>();
    std::vector<Seen> seen;
    auto token = task->observe("remaining", kObserveNew | kObserveOld, recordInto(seen));
    task->setBytesToUpload(100);
    task->setBytesSent(40);
    // One report for each setter call: 0 to 100, then 100 - 40 = 60.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].oldValue, Value(0));
    EXPECT_EQ(seen[0].newValue, Value(100));
    EXPECT_EQ(seen[1].newValue, Value(60));
}

TEST(ObservableTest, AnObserverMayRemoveItselfWhileCalled) {
    auto task = std::make_shared<Task>();
    int calls = 0;
    // Declared first so that the block can refer to it; the block runs only after observe has
    // returned and filled it in, as no initial report is asked for.
    ObservationToken token;
    token = task->observe("bytesSent", kObserveNew, [&](const Change &) {
        ++calls;
        token.remove();
    });
    task->setBytesSent(1);
    task->setBytesSent(2);
    EXPECT_EQ(calls, 1);
}

} // namespace
