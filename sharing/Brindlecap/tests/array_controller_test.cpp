// The array controller's diff, its filtered and sorted snapshots told on its queue, and the
// programming errors it reports.
#include <Brindlecap/array_controller.h>

#include <foundation/assertion_handler.h>
#include <foundation/assertion_testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using Brindlecap::_UIArrayController;
using Brindlecap::ArrayChanges;
using Brindlecap::IndexPath;
using platform::Value;

namespace {

// Keeps the callbacks in order, so the same index in both vectors belongs to one update. The
// callbacks come on the controller's queue, hence the wait before a test reads them.
struct Recorder : Brindlecap::ArrayControllerDelegate {
    void arrayControllerModelChanged(_UIArrayController &, const std::vector<Value> &snapshot,
                                     const std::optional<ArrayChanges> &differences) override {
        snapshots.push_back(snapshot);
        changes.push_back(differences);
    }
    std::vector<std::vector<Value>> snapshots;
    std::vector<std::optional<ArrayChanges>> changes;
};

class ArrayControllerTest : public ::testing::Test {
protected:
    // Failures are recorded and the test goes on, so it can compare them through recordedFailures.
    ArrayControllerTest() { platform::assertion::testkit::recordOnly(); }
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
};

std::vector<Value> values(std::initializer_list<const char *> names) {
    std::vector<Value> out;
    for (const char *n : names)
        out.emplace_back(n);
    return out;
}

// Puts the items in section 0: rows({1}) is the single path {0, 1}.
std::vector<IndexPath> rows(std::initializer_list<int64_t> items) {
    std::vector<IndexPath> out;
    for (int64_t i : items)
        out.push_back({0, i});
    return out;
}

} // namespace

// Checks computeUpdates directly, without the queue or a delegate call. Equal arrays with nothing
// marked as changed must give nullopt, not an empty set of changes.
TEST_F(ArrayControllerTest, DiffTable) {
    _UIArrayController controller(delegate_);
    struct Case {
        const char *name;
        std::vector<Value> before, after;
        std::optional<std::vector<Value>> changed;
        // The four lists are, in order, inserted, removed, moved and updated rows. A move is
        // written as new path, then old path.
        std::optional<ArrayChanges> expected;
    };
    // In the departed case b leaves old row 1 and c goes from row 2 to row 1, written {0, 1}, {0,
    // 2}. In the replaced case row 1 is both removed and inserted, with no move, because x and b
    // are different values.
    const std::vector<Case> cases{
        {"same", values({"a", "b"}), values({"a", "b"}), std::nullopt, std::nullopt},
        {"arrived at the end", values({"a"}), values({"a", "b"}), std::nullopt,
         ArrayChanges{rows({1}), {}, {}, {}}},
        {"departed", values({"a", "b", "c"}), values({"a", "c"}), std::nullopt,
         ArrayChanges{{}, rows({1}), {{{0, 1}, {0, 2}}}, {}}},
        {"swapped", values({"a", "b"}), values({"b", "a"}), std::nullopt,
         ArrayChanges{{}, {}, {{{0, 0}, {0, 1}}, {{0, 1}, {0, 0}}}, {}}},
        {"replaced, same count", values({"a", "b"}), values({"a", "x"}), std::nullopt,
         ArrayChanges{rows({1}), rows({1}), {}, {}}},
        {"changed in place", values({"a", "b"}), values({"a", "b"}), values({"b"}),
         ArrayChanges{{}, {}, {}, rows({1})}},
        {"from empty", {}, values({"a"}), std::nullopt, ArrayChanges{rows({0}), {}, {}, {}}},
        {"to empty", values({"a"}), {}, std::nullopt, ArrayChanges{{}, rows({0}), {}, {}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(controller.computeUpdates(c.before, c.after, c.changed), c.expected) << c.name;
    // This block reports b as modified, so row 1 counts as updated although the arrays are equal
    // and no changed set is given.
    controller.setObjectAttributedModified(
        [](_UIArrayController &, const Value &now, const Value &) { return now == Value("b"); });
    EXPECT_EQ(controller.computeUpdates(values({"a", "b"}), values({"a", "b"}), std::nullopt),
              (ArrayChanges{{}, {}, {}, rows({1})}));
    // Needed before the controller goes out of scope; its destructor reports a missing invalidate,
    // as the last test shows.
    controller.invalidate();
}

TEST_F(ArrayControllerTest, UpdatesFilterSortAndTellTheDelegateOnItsQueue) {
    _UIArrayController controller(delegate_);
    controller.setPredicate(platform::Predicate::parse("self BEGINSWITH 'r'").value());
    // The false asks for descending order, so rb comes before ra in the snapshots.
    controller.setSortDescriptors({{"self", false}});
    EXPECT_EQ(controller.sortDescriptors().size(), 1u);
    EXPECT_TRUE(controller.predicate());
    // The filter drops x, the repeated ra is kept once, and sorting gives rb, ra. Coming from an
    // empty array, rows 0 and 1 are both insertions.
    controller.processUpdate(values({"ra", "x", "rb", "ra"}), std::nullopt);
    // The snapshot goes from rb, ra to rc, rb: rc is inserted at row 0, ra is removed from old row
    // 1, and rb moves from row 0 to row 1.
    controller.processUpdate(values({"rb", "rc"}), std::nullopt);
    // With a changed set alone the last array stays in force, so rc is reported as updated at row
    // 0.
    controller.processUpdate(std::nullopt, values({"rc"}));
    controller.invalidate();
    // An update after invalidate is ignored, which is why three snapshots are expected and not
    // four.
    controller.processUpdate(values({"rz"}), std::nullopt);
    // The delegate is told asynchronously, so nothing may be read before the queue is idle.
    controller.waitUntilIdle();
    ASSERT_EQ(delegate_->snapshots.size(), 3u);
    EXPECT_EQ(delegate_->snapshots[0], values({"rb", "ra"}));
    EXPECT_EQ(delegate_->changes[0], (ArrayChanges{rows({0, 1}), {}, {}, {}}));
    EXPECT_EQ(delegate_->snapshots[1], values({"rc", "rb"}));
    EXPECT_EQ(delegate_->changes[1], (ArrayChanges{rows({0}), rows({1}), {{{0, 1}, {0, 0}}}, {}}));
    EXPECT_EQ(delegate_->changes[2], (ArrayChanges{{}, {}, {}, rows({0})}));
    // The late update was dropped quietly, not reported as a programming error.
    EXPECT_TRUE(platform::assertion::recordedFailures().empty());
}

TEST_F(ArrayControllerTest, ProgrammingErrorsGoToTheAssertionHandler) {
    {
        // The inner block destroys the controller before the comparison, so the destructor's
        // report is the last one in the list.
        _UIArrayController controller(delegate_);
        controller.processUpdate(std::nullopt, std::nullopt);
        // This valid update makes the two setter calls below come too late, and each of them is
        // reported.
        controller.processUpdate(values({"a"}), std::nullopt);
        controller.setObjectAttributedModified(nullptr);
        controller.setOperationQueue(std::make_shared<platform::OperationQueue>());
    }
    EXPECT_EQ(platform::assertion::recordedFailures(),
              (std::vector<std::string>{"Either updated set or changed set must be non-nil",
                                        "attribute modified block changed after first update sent",
                                        "Operation queue changed after first update sent",
                                        "_UIArrayController deallocated without being invalidated first"}));
    // A recorded failure must reach the log as well.
    EXPECT_TRUE(env_.log().contains("Assertion failure: Either updated set or changed set must be non-nil"));
}
