// One table of predicates, each run in SQL (a context that holds no objects) and in memory (a context
// that holds every object, so the fetch judges them by their values), with equal results expected.
#include "fixture.h"

#include <Stratyx/predicate.h>

#include <algorithm>

using namespace Stratyx;
using namespace stratyx_test;
using platform::Value;

namespace {

// Runs fetches against a small fixed data set and checks which rows come back, in order. The
// members parents_ and children_ keep SetUp's objects alive in the main context, so fetches there
// use memory; the private context is never given objects, so its fetches are decided in SQL. ids()
// asks for identifiers instead of objects, which keeps that context empty from case to case, and
// expect() turns row indexes into identifiers to compare with. The last two tests use the main
// context alone, for rejected predicates and for sorting over unsaved changes.
class StratyxPredicates : public ::testing::Test {
protected:
    void SetUp() override {
        stack_ = std::make_unique<Stack>(folder_.file("store.sqlite"));
        auto &c = *stack_->main;
        // Quotes, a comment marker and the LIKE wildcards would match wrongly or break the
        // statement if text were pasted into SQL or compared as a pattern. The pair differing in
        // case tests exact comparison, and the null leaves row 6 without a name.
        const char *names[] = {"x' OR 1=1 --", "%", "_", "it's \"q\"", "Plain", "plain", nullptr};
        for (int i = 0; i < 7; ++i) {
            auto p = c.insertNewObject("Parent");
            if (names[i])
                p->setValue("name", Value(names[i]));
            // Row i gets medium 0 to 60 in tens, a true flag when i is even, and ratio i / 4, so
            // row 2 sits exactly on the 0.5 that the cases compare with. Row 3 has no ratio.
            p->setValue("medium", Value(i * 10));
            p->setValue("flag", Value(i % 2 == 0));
            if (i != 3)
                p->setValue("ratio", Value(i / 4.0));
            p->setValue("when", Value(platform::Date{1000.0 * i}));
            parents_.push_back(p);
        }
        auto tag = c.insertNewObject("Tag");
        tag->setValue("word", Value("red"));
        for (int i = 0; i < 5; ++i) {
            auto child = c.insertNewObject("Child");
            child->setValue("name", Value("child" + std::to_string(i)));
            child->setValue("rank", Value(i));
            // Children 0 and 3 go to parent 0, 1 and 4 to parent 1, and 2 to parent 2. That gives
            // child counts of 2, 2 and 1, and none for parents 3 to 6.
            child->setObject("parent", parents_[static_cast<size_t>(i % 3)]);
            if (i == 1)
                child->addObject("tags", tag);
            children_.push_back(child);
        }
        ASSERT_TRUE(c.save());
    }

    // Identifiers matched by a fetch, in row order.
    static std::vector<ManagedObjectID> ids(ManagedObjectContext &context, const std::string &entity,
                                            const Predicate &p) {
        FetchRequest request(entity);
        request.predicate = p;
        auto result = context.executeFetchRequestForIDs(request);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : std::vector<ManagedObjectID>{};
    }

    // Any entity but "Parent" is looked up among the children. Indexes must be listed in ascending
    // order, because the vectors are compared element by element.
    std::vector<ManagedObjectID> expect(const std::string &entity, const std::vector<int> &indexes) {
        std::vector<ManagedObjectID> out;
        for (int i : indexes)
            out.push_back((entity == "Parent" ? parents_ : children_)[static_cast<size_t>(i)]->objectID());
        return out;
    }

    TempFolder folder_;
    std::unique_ptr<Stack> stack_;
    std::vector<ManagedObject::Ref> parents_, children_;
};

TEST_F(StratyxPredicates, SqlAndMemoryAgreeOnEveryOperator) {
    ManagedObjectID p0 = parents_[0]->objectID(), p1 = parents_[1]->objectID();
    struct Case {
        const char *what;
        std::string entity;
        Predicate predicate;
        // Row indexes into parents_ or children_, depending on the entity.
        std::vector<int> expected;
    };
    // Nil follows two-valued logic here: a comparison with nil is false, so its negation is true.
    // gt("ratio", 0.5) matches 4, 5 and 6, and negating it returns 0, 1, 2 and also the nil row 3,
    // which plain SQL NOT would drop. Paths through a to-one look at the whole family: child 3 has
    // rank 3, so "parent.children.rank" equal to 3 matches both children of parent 0, 0 and 3.
    const std::vector<Case> cases = {
        {"eq text is literal", "Parent", eq("name", "x' OR 1=1 --"), {0}},
        {"eq percent", "Parent", eq("name", "%"), {1}},
        {"eq underscore", "Parent", eq("name", "_"), {2}},
        {"eq quotes", "Parent", eq("name", "it's \"q\""), {3}},
        {"eq is case-sensitive", "Parent", eq("name", "plain"), {5}},
        {"ne keeps nil", "Parent", ne("name", "Plain"), {0, 1, 2, 3, 5, 6}},
        {"eq nil", "Parent", eq("name", Value::null()), {6}},
        {"ne nil", "Parent", ne("name", Value::null()), {0, 1, 2, 3, 4, 5}},
        {"isNil", "Parent", isNil("ratio"), {3}},
        {"notNil", "Parent", notNil("ratio"), {0, 1, 2, 4, 5, 6}},
        {"lt", "Parent", lt("medium", 20), {0, 1}},
        {"le", "Parent", le("medium", 20), {0, 1, 2}},
        {"gt double skips nil", "Parent", gt("ratio", 0.5), {4, 5, 6}},
        {"ge date", "Parent", ge("when", platform::Date{5000.0}), {5, 6}},
        {"lt text bytewise", "Parent", lt("name", "P"), {1}},
        {"lt nil operand", "Parent", lt("medium", Value::null()), {}},
        {"bool", "Parent", eq("flag", true), {0, 2, 4, 6}},
        {"in", "Parent", in("medium", {10, 30, 50, 99}), {1, 3, 5}},
        {"in with nil", "Parent", in("name", {"%", Value::null()}), {1, 6}},
        {"in empty", "Parent", in("medium", {}), {}},
        {"negate in empty", "Parent", negate(in("medium", {})), {0, 1, 2, 3, 4, 5, 6}},
        {"negate keeps nil rows", "Parent", negate(gt("ratio", 0.5)), {0, 1, 2, 3}},
        {"allOf", "Parent", allOf({eq("flag", true), gt("medium", 10)}), {2, 4, 6}},
        {"anyOf", "Parent", anyOf({eq("medium", 0), isNil("name")}), {0, 6}},
        {"nested",
         "Parent",
         allOf({anyOf({lt("medium", 20), gt("medium", 50)}), negate(eq("flag", false))}),
         {0, 6}},
        {"empty allOf", "Parent", allOf({}), {0, 1, 2, 3, 4, 5, 6}},
        {"empty anyOf", "Parent", anyOf({}), {}},
        {"countEq 0", "Parent", countEq("children", 0), {3, 4, 5, 6}},
        {"countEq 2", "Parent", countEq("children", 2), {0, 1}},
        {"anyEq member", "Parent", anyEq("children", children_[4]), {1}},
        {"anyEq member attribute", "Parent", anyEq("children.rank", 2), {2}},
        {"anyEq join table", "Child", anyEq("tags.word", "red"), {1}},
        {"to-one record", "Child", eq("parent", p0), {0, 3}},
        {"to-one record ne", "Child", ne("parent", p1), {0, 2, 3}},
        {"to-one in", "Child", in("parent", {Operand(p0), Operand(p1)}), {0, 1, 3, 4}},
        {"key path over to-one", "Child", eq("parent.medium", 20), {2}},
        {"key path through nil to-one", "Child", isNil("favoredBy.name"), {0, 1, 2, 3, 4}},
        {"anyEq behind to-one", "Child", anyEq("parent.children.rank", 3), {0, 3}},
        {"countEq behind to-one", "Child", countEq("parent.children", 1), {2}},
        {"template variable",
         "Child",
         allOf({eq("parent", var("FETCH_SOURCE")), gt("rank", var("min"))})
             .substituting({{"FETCH_SOURCE", p0}, {"min", 0}}),
         {3}},
    };
    auto &memory = *stack_->main; // holds every object from SetUp
    for (const auto &c : cases) {
        std::vector<ManagedObjectID> inSql;
        // The private context must be used on its own queue; the identifiers are copied out and
        // compared afterwards.
        stack_->background->performAndWait([&] { inSql = ids(*stack_->background, c.entity, c.predicate); });
        EXPECT_EQ(inSql, expect(c.entity, c.expected)) << "SQL: " << c.what;
        EXPECT_EQ(ids(memory, c.entity, c.predicate), expect(c.entity, c.expected)) << "memory: " << c.what;
    }
}

TEST_F(StratyxPredicates, CodeErrorsThrowInvalidArgument) {
    // Covers unknown keys, values of the wrong type, 70000 for a 16-bit attribute, operators that
    // do not fit the relationship or attribute, an object of the wrong entity, a variable left
    // unset, and paths that cross a to-many or go on past an attribute.
    const std::vector<Predicate> bad = {
        eq("nope", 1),          eq("medium", "ten"),         eq("flag", 1),
        eq("small", 70000),     eq("children", 1),           lt("favorite", children_[0]),
        eq("extra", 1),         eq("favorite", parents_[0]), eq("name", var("unset")),
        eq("children.rank", 1), countEq("medium", 0),        eq("name.length", 1),
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        FetchRequest request("Parent");
        request.predicate = bad[i];
        // The predicates above are built without complaint; the mistake surfaces when the fetch is
        // executed, as an exception and not as an error in the result.
        EXPECT_THROW((void)stack_->main->executeFetchRequest(request), platform::Exception) << "case " << i;
    }
}

TEST_F(StratyxPredicates, SortOffsetAndLimitApplyAfterTheOverlay) {
    auto inserted = stack_->main->insertNewObject("Parent");
    inserted->setValue("medium", Value(25));
    parents_[5]->setValue("medium", Value(-1)); // unsaved: judged and sorted by the in-memory value
    FetchRequest request("Parent");
    request.predicate = gt("medium", 0);
    request.sortDescriptors = {{"medium", false}};
    request.fetchOffset = 1;
    request.fetchLimit = 3;
    // In memory the matches by falling medium are 60, 40, 30, 25, 20 and 10, as row 5 went from 50
    // to -1. Skipping one and taking three gives 40, 30 and 25. Had the file applied offset and
    // limit first, the stale 50 would have used up a place.
    auto result = stack_->main->executeFetchRequest(request).value();
    EXPECT_EQ(result, (std::vector<ManagedObject::Ref>{parents_[4], parents_[3], inserted}));
    // Seven saved parents and the unsaved one.
    EXPECT_EQ(stack_->main->countForFetchRequest(FetchRequest("Parent")).value(), 8u);

    FetchRequest byParent("Child");
    // The first key groups children by their parent's name and the second orders each group by
    // falling rank: 4 and 1 under "%", 2 under "_", then 3 and 0.
    byParent.sortDescriptors = {{"parent.name", true}, {"rank", false}};
    std::vector<int64_t> ranks;
    auto children = stack_->main->executeFetchRequest(byParent).value();
    for (const auto &child : children)
        ranks.push_back(*child->integerValue("rank"));
    EXPECT_EQ(ranks, (std::vector<int64_t>{4, 1, 2, 3, 0})); // "%" < "_" < "x' OR..." bytewise
}

} // namespace
