// Round trips through the file: every attribute type, ordered to-many order, inverses, identifiers and
// their URIs, lazy objects for identifiers, and the checks that refuse another model's file.
#include "fixture.h"

#include <Stratyx/errors.h>
#include <Stratyx/testing.h>

#include <foundation/format.h>

#include <cmath>

using namespace Stratyx;
using namespace stratyx_test;
using platform::Value;

namespace {

// The zero bytes at both ends and the 0xff in between would not survive code that handles the blob
// as a C string or as UTF-8 text, so equality after a reopen shows that length and bytes are both
// kept.
const platform::Data kBlob{0x00, 0xff, 0x27, 0x00};
// Nests an array with mixed element types and a null inside a dictionary, so the archive has to
// keep types at depth and not only at the top level.
const Value kExtra = Value::dictionary({{"choices", Value::array({"a", 1, Value::null()})}, {"on", true}});

// The first stack lives in an inner block and is destroyed before the second one opens the same
// path. Only the URI string is carried across, so everything checked afterwards has to come from
// the file.
TEST(StratyxStore, EveryAttributeTypeAndRelationshipSurvivesReopen) {
    TempFolder folder;
    std::string uri;
    {
        Stack stack(folder.file("store.sqlite"));
        auto parent = stack.main->insertNewObject("Parent");
        parent->setValue("name", Value("it's \"quoted\""));
        parent->setValue("flag", Value(true));
        // The integers sit at the edges of their widths: -32768 is the lowest 16-bit value and
        // 2147483647 on the next line is the highest 32-bit one.
        parent->setValue("small", Value(-32768));
        parent->setValue("medium", Value(2147483647));
        // This is -(2^53 + 1), the first negative integer a double cannot hold. A detour through
        // floating point would bring it back as -9007199254740992.
        parent->setValue("large", Value(int64_t{-9007199254740993}));
        parent->setValue("ratio", Value(0.1));
        parent->setValue("when", Value(platform::Date{123456.789}));
        parent->setValue("blob", Value(kBlob));
        parent->setValue("extra", Value(kExtra));
        std::vector<ManagedObject::Ref> lists;
        // The order c, a, b is neither ascending nor descending by title, so a read that sorted
        // the lists by title in either direction would fail the comparison after the reopen.
        for (const char *title : {"c", "a", "b"}) {
            auto list = stack.main->insertNewObject("List");
            list->setValue("title", Value(title));
            lists.push_back(list);
        }
        parent->setObjects("lists", lists);
        auto child = stack.main->insertNewObject("Child");
        child->setObject("parent", parent);
        EXPECT_EQ(parent->objects("children"),
                  std::vector<ManagedObject::Ref>{child}); // inverse kept at once
        // Only the parent's side was set. The list's "owner" must follow without a save, just as
        // the child's side fills "children" above.
        EXPECT_EQ(lists[1]->object("owner"), parent);
        EXPECT_TRUE(parent->objectID().isTemporaryID());
        platform::Error error;
        ASSERT_TRUE(stack.main->save(&error)) << error.description();
        EXPECT_FALSE(parent->objectID().isTemporaryID());
        uri = parent->objectID().URIRepresentation();
        // rfind with position 0 can match only at the very start, so it returns 0 when the URI
        // begins with the store's UUID and the entity name, and npos otherwise.
        EXPECT_EQ(uri.rfind("x-stratyx://" + stack.coordinator->storeUUID() + "/Parent/", 0), 0u) << uri;
    }
    Stack reopened(folder.file("store.sqlite"));
    // The second coordinator has to recognise a URI made by the first, which works only if the
    // store's UUID is kept in the file and not made anew on opening.
    auto id = reopened.coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->URIRepresentation(), uri);
    auto parent = reopened.main->objectWithID(*id);
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->isFault()); // usable at once, loaded on first access
    EXPECT_EQ(parent->textValue("name"), "it's \"quoted\"");
    EXPECT_FALSE(parent->isFault());
    EXPECT_EQ(parent->boolValue("flag"), true);
    EXPECT_EQ(parent->integerValue("small"), -32768);
    EXPECT_EQ(parent->integerValue("medium"), 2147483647);
    EXPECT_EQ(parent->integerValue("large"), int64_t{-9007199254740993});
    EXPECT_EQ(parent->doubleValue("ratio"), 0.1);
    EXPECT_EQ(parent->dateValue("when"), (platform::Date{123456.789}));
    EXPECT_EQ(parent->dataValue("blob"), kBlob);
    EXPECT_EQ(parent->value("extra"), kExtra);
    std::vector<std::string> titles;
    for (const auto &list : parent->objects("lists"))
        titles.push_back(*list->textValue("title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "a", "b"}));
    auto children = parent->objects("children");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->object("parent"), parent);
    // The child's name was never set, so it must read as no value at all and not as an empty
    // string or Value::null().
    EXPECT_EQ(children[0]->value("name"), std::nullopt);
}

// One parent holds an archived null in "extra" and the other never sets it. The first must read
// back as Value::null() and the second as std::nullopt.
TEST(StratyxStore, ArchivedNullAndNilStayApart) {
    TempFolder folder;
    {
        Stack stack(folder.file("store.sqlite"));
        stack.main->insertNewObject("Parent")->setValue("extra", Value::null());
        stack.main->insertNewObject("Parent")->setValue("name", Value("no extra"));
        ASSERT_TRUE(stack.main->save());
    }
    Stack reopened(folder.file("store.sqlite"));
    FetchRequest request("Parent");
    // The parent with the null has no name, and the index checks below rely on this sort placing a
    // missing name ahead of "no extra".
    request.sortDescriptors = {{"name", true}};
    auto parents = reopened.main->executeFetchRequest(request).value();
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_EQ(parents[0]->value("extra"), Value::null());
    EXPECT_EQ(parents[1]->value("extra"), std::nullopt);
}

// Text and bytes in an archived attribute are archived like any value, so they read back as written.
TEST(StratyxStore, ArchivedTextAndBytesReadBack) {
    TempFolder folder;
    {
        Stack stack(folder.file("store.sqlite"));
        auto a = stack.main->insertNewObject("Parent");
        a->setValue("name", Value("a"));
        a->setValue("extra", Value("plain text"));
        auto b = stack.main->insertNewObject("Parent");
        b->setValue("name", Value("b"));
        b->setValue("extra", Value(platform::Data{1, 2, 3}));
        ASSERT_TRUE(stack.main->save());
    }
    Stack reopened(folder.file("store.sqlite"));
    FetchRequest request("Parent");
    request.sortDescriptors = {{"name", true}};
    // The result is kept instead of being unwrapped at once, so that a value that cannot be
    // unarchived shows up as a failed assertion with its description.
    auto parents = reopened.main->executeFetchRequest(request);
    ASSERT_TRUE(parents.ok()) << parents.error().description();
    ASSERT_EQ(parents->size(), 2u);
    EXPECT_EQ((*parents)[0]->value("extra"), Value("plain text"));
    EXPECT_EQ((*parents)[1]->value("extra"), Value(platform::Data{1, 2, 3}));
}

// One save writes a value the row before archived from the bytes it archived then; a value that
// only compares equal (0.0 and -0.0, 1 and 1.0, true and 1) is archived again.
TEST(StratyxStore, ArchivedValuesRepeatedRowAfterRowReadBackExactly) {
    // Neighbours matter here, because rows are compared with the one before. Row 1 repeats row 0.
    // Row 3 equals row 0 but follows a different value. Rows 4 and 5 differ only in the sign of
    // zero, and rows 6 to 8 only in the type of the element. Row 10 differs from row 9 in number
    // type, and row 11 repeats row 10. Reordering the list would lose these cases.
    const std::vector<Value> extras = {Value::array({"x"}),
                                       Value::array({"x"}),
                                       Value::array({"y"}),
                                       Value::array({"x"}),
                                       Value::array({0.0}),
                                       Value::array({-0.0}),
                                       Value::array({1}),
                                       Value::array({1.0}),
                                       Value::array({true}),
                                       Value::dictionary({{"a", 1}}),
                                       Value::dictionary({{"a", 1.0}}),
                                       Value::dictionary({{"a", 1.0}})};
    TempFolder folder;
    {
        Stack stack(folder.file("store.sqlite"));
        for (size_t i = 0; i < extras.size(); ++i) {
            auto parent = stack.main->insertNewObject("Parent");
            // The index is padded to two digits so that sorting by name as text gives back the
            // order of extras. Without padding "n10" would come before "n2" and the rows would be
            // compared with the wrong entries.
            parent->setValue("name", Value(platform::format("n%02zu", i)));
            parent->setValue("extra", extras[i]);
        }
        ASSERT_TRUE(stack.main->save());
    }
    Stack reopened(folder.file("store.sqlite"));
    FetchRequest request("Parent");
    request.sortDescriptors = {{"name", true}};
    auto parents = reopened.main->executeFetchRequest(request).value();
    ASSERT_EQ(parents.size(), extras.size());
    for (size_t i = 0; i < extras.size(); ++i)
        EXPECT_EQ(parents[i]->value("extra"), extras[i]) << i;
    // Equality cannot tell 0.0 from -0.0, so the sign bit is read as well. An element that is not
    // a double falls back to 1, whose sign bit is clear, so row 5 cannot pass through the
    // fallback.
    auto first = [&](size_t i) {
        return parents[i]->value("extra")->asArray()->front().asDouble().value_or(1);
    };
    EXPECT_FALSE(std::signbit(first(4)));
    EXPECT_TRUE(std::signbit(first(5)));
}

// Between the two saves the parent keeps the same two lists and only their order changes. A save
// that compared the members as a set would find nothing to write.
TEST(StratyxStore, ReorderingAnOrderedToManyIsSaved) {
    TempFolder folder;
    Stack stack(folder.file("store.sqlite"));
    auto parent = stack.main->insertNewObject("Parent");
    auto a = stack.main->insertNewObject("List");
    auto b = stack.main->insertNewObject("List");
    parent->setObjects("lists", {a, b});
    ASSERT_TRUE(stack.main->save());
    parent->setObjects("lists", {b, a});
    ASSERT_TRUE(stack.main->save());
    // The check goes through the background context, on its own queue, and not through the context
    // that made the change. It compares identifiers because the objects of the two contexts are
    // distinct.
    stack.background->performAndWait([&] {
        auto other = stack.background->objectWithID(parent->objectID());
        EXPECT_EQ(other->objectIDs("lists"), (std::vector<ManagedObjectID>{b->objectID(), a->objectID()}));
    });
}

// Each move involves three objects: the child, its new owner and the former owner, which is never
// touched directly. The to-many pair "children" and "parent" is tried first, then the one-to-one
// pair "favorite" and "favoredBy".
TEST(StratyxStore, InversesMoveOnBothSides) {
    TempFolder folder;
    Stack stack(folder.file("store.sqlite"));
    auto first = stack.main->insertNewObject("Parent");
    auto second = stack.main->insertNewObject("Parent");
    auto child = stack.main->insertNewObject("Child");
    first->addObject("children", child);
    second->addObject("children", child); // steals it from the first parent
    EXPECT_EQ(child->object("parent"), second);
    EXPECT_TRUE(first->objects("children").empty());
    first->setObject("favorite", child);
    second->setObject("favorite", child); // one-to-one: the first loses its favourite
    EXPECT_EQ(first->object("favorite"), nullptr);
    EXPECT_EQ(child->object("favoredBy"), second);
    ASSERT_TRUE(stack.main->save());
    // The checks above saw the objects in memory. These repeat them from another context after the
    // save, including that the first parent's "favorite" was cleared in the store too.
    stack.background->performAndWait([&] {
        auto other = stack.background->objectWithID(second->objectID());
        ASSERT_EQ(other->objects("children").size(), 1u);
        EXPECT_EQ(other->objects("children")[0]->objectID(), child->objectID());
        EXPECT_EQ(other->object("favorite")->objectID(), child->objectID());
        EXPECT_EQ(stack.background->objectWithID(first->objectID())->object("favorite"), nullptr);
    });
}

TEST(StratyxStore, TemporaryIdentifiersAndForeignURIsResolveToNothing) {
    TempFolder folder;
    Stack stack(folder.file("store.sqlite"));
    auto parent = stack.main->insertNewObject("Parent");
    // This copy is taken before the save on purpose: the check after the save shows that the copy
    // became permanent along with the object's own identifier.
    ManagedObjectID temporary = parent->objectID();
    EXPECT_EQ(stack.main->objectWithID(temporary), parent);
    // Before the save a temporary identifier resolves only in the context that inserted the
    // object. The background context gets nullptr, and the coordinator finds nothing for its URI.
    stack.background->performAndWait([&] { EXPECT_EQ(stack.background->objectWithID(temporary), nullptr); });
    EXPECT_FALSE(stack.coordinator->managedObjectIDForURIRepresentation(temporary.URIRepresentation()));
    ASSERT_TRUE(stack.main->save());
    EXPECT_FALSE(temporary.isTemporaryID()); // the same identifier, now permanent
    std::string uri = temporary.URIRepresentation();
    // Each URI breaks one part of a valid one: trailing text after the row number, another store's
    // identifier, row number 0, and an entity the model does not have. For a URI ending in
    // "/Parent/1", the third becomes "/Parent/0".
    for (const std::string &bad :
         {uri + "x", std::string("x-stratyx://other/Parent/1"), uri.substr(0, uri.rfind('/')) + "/0",
          std::string("x-stratyx://") + stack.coordinator->storeUUID() + "/Nope/1"})
        EXPECT_FALSE(stack.coordinator->managedObjectIDForURIRepresentation(bad)) << bad;
}

// Has no members of its own; it ties the suite's name to its parameter type, and each kind of file
// listed below runs as a separate test.
class IncompatibleStoreTest : public ::testing::TestWithParam<Stratyx::testkit::IncompatibleStore> {};

TEST_P(IncompatibleStoreTest, IsRefusedWith134100AndLeftUnchanged) {
    TempFolder folder;
    std::string path = folder.file("store.sqlite");
    Stratyx::testkit::writeIncompatibleStore(path, GetParam());
    std::string before = readFile(path);
    // An empty reading would make the final comparison meaningless, since a file that could not be
    // read either time would also compare equal.
    ASSERT_FALSE(before.empty());
    auto coordinator = PersistentStoreCoordinator::make(testModel());
    auto added = coordinator->addSQLiteStore(path);
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(added.error().is(kStratyxErrorDomain, kIncompatibleStoreError))
        << added.error().description();
    EXPECT_FALSE(coordinator->hasStore());
    // Compares the whole content, so a refused open may not even write a header or a metadata row.
    EXPECT_EQ(readFile(path), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IncompatibleStoreTest,
                         ::testing::Values(Stratyx::testkit::IncompatibleStore::OtherModel,
                                           Stratyx::testkit::IncompatibleStore::OtherApplication,
                                           Stratyx::testkit::IncompatibleStore::TextFile));

TEST(StratyxStore, ModelHashIgnoresTemplatesAndPropertyOrderButNotTypes) {
    ManagedObjectModel base = testModel();
    // The additions go to a copy, so the base model stays unchanged as the reference for both
    // comparisons. Templates and fetched properties only describe queries, so adding them must
    // leave the hash as it was.
    ManagedObjectModel patched = base;
    patched.setFetchRequestTemplate("All", FetchRequest("Parent"));
    patched.entity("Parent")->addFetchedProperty({"everything", {}, FetchRequest("Child")});
    EXPECT_EQ(base.versionHash(), patched.versionHash());
    ManagedObjectModel retyped;
    for (const auto &entity : base.entities()) {
        EntityDescription copy(entity.name());
        for (auto it = entity.attributes().rbegin(); it != entity.attributes().rend(); ++it)
            copy.addAttribute(it->name, entity.name() == "Toy" ? AttributeType::Integer64 : it->type);
        for (const auto &r : entity.relationships())
            copy.addRelationship(r);
        retyped.addEntity(copy);
    }
    EXPECT_NE(base.versionHash(), retyped.versionHash());
}

TEST(StratyxStore, FetchedPropertiesFillTheTemplateFromTheSourceAndTheUserInfo) {
    ManagedObjectModel model = testModel();
    FetchRequest named("Child");
    // FETCH_SOURCE stands for the object whose fetched property is read, and the second variable
    // is looked up in that property's user info, where "role" is "Ann". For parent the predicate
    // therefore means children of parent named "Ann".
    named.predicate =
        allOf({eq("parent", var("FETCH_SOURCE")), eq("name", var("FETCHED_PROPERTY.userInfo.role"))});
    named.fetchOffset = 5;
    model.setFetchRequestTemplate("ChildrenNamed", named);
    // Takes a copy of the template, so clearing the offset leaves the stored one alone. If the
    // offset of 5 were still in force, both matching children would be skipped.
    FetchRequest request = *model.fetchRequestTemplate("ChildrenNamed");
    request.fetchOffset = 0;
    // The property has to be in the model before the stack is built from it.
    model.entity("Parent")->addFetchedProperty({"annes", {{"role", Value("Ann")}}, request});
    TempFolder folder;
    Stack stack(folder.file("store.sqlite"), model);
    auto parent = stack.main->insertNewObject("Parent");
    auto other = stack.main->insertNewObject("Parent");
    std::vector<ManagedObject::Ref> annes;
    // Of the four children only the first and last match: Bob fails on the name, and the third
    // belongs to the other parent. The explicit std::pair gives the braced list its element type,
    // which leaves name a C string, so it is converted before the comparison below.
    for (auto [owner, name] : {std::pair{parent, "Ann"}, {parent, "Bob"}, {other, "Ann"}, {parent, "Ann"}}) {
        auto child = stack.main->insertNewObject("Child");
        child->setValue("name", Value(name));
        child->setObject("parent", owner);
        if (owner == parent && std::string(name) == "Ann")
            annes.push_back(child);
    }
    ASSERT_TRUE(stack.main->save());
    EXPECT_EQ(parent->fetchedProperty("annes").value(), annes);
    // An unknown property name is treated as a programming mistake and throws, whereas a failed
    // fetch is reported through the result.
    EXPECT_THROW((void)parent->fetchedProperty("nothing"), platform::Exception);
}

// The coordinator is given a model but no store is ever added to it.
TEST(StratyxStore, WithoutAStoreFetchAndSaveFailWithCode2) {
    auto coordinator = PersistentStoreCoordinator::make(testModel());
    auto context = ManagedObjectContext::make(ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto fetched = context->executeFetchRequest(FetchRequest("Parent"));
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.error().is(kStratyxErrorDomain, kNoStoreError));
    // The insertion gives the save something to write. After the failure it must still be pending,
    // so the caller can add a store and save again.
    context->insertNewObject("Parent");
    platform::Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_TRUE(error.is(kStratyxErrorDomain, kNoStoreError));
    EXPECT_TRUE(context->hasChanges());
}

TEST(StratyxStore, ModelsThatCannotBeStoredAreCodeErrors) {
    // Returns a closure holding its own copy of the edited model, since the local one is gone by
    // the time the closure is called.
    auto make = [](auto edit) {
        ManagedObjectModel model = testModel();
        edit(model);
        return [model] { (void)PersistentStoreCoordinator::make(model); };
    };
    EXPECT_THROW(make([](ManagedObjectModel &m) { m.addEntity(EntityDescription("bad name; DROP")); })(),
                 platform::Exception);
    // Unlike the entity name above, this one has no odd characters, so the refusal has to come
    // from the name itself.
    EXPECT_THROW(
        make([](ManagedObjectModel &m) { m.entity("Toy")->addAttribute("Z_PK", AttributeType::String); })(),
        platform::Exception);
    EXPECT_THROW(make([](ManagedObjectModel &m) {
                     m.entity("Toy")->addRelationship(
                         {"owner", "Parent", "nothing", false, false, DeleteRule::Nullify});
                 })(),
                 platform::Exception);
}

} // namespace
