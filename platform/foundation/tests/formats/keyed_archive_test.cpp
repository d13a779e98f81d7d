// Keyed archives: round trips of coded classes and built-ins, and refusal of unexpected classes.
#include <foundation/keyed_archive.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

namespace {

using platform::Data;
using platform::Value;
namespace archive = platform::archive;

// One object that holds each built-in class at least once, with a coded entry used both in a list
// and under a key. It also has an ordinary key starting with a dollar sign, an integer above the
// signed range, a date with a fraction and nulls, which are easy to lose on the way.
Value resumeContext() {
    Value inner = archive::codedObject("CNDSessionEntry", {{"label", "sync"}, {"attempts", 3}});
    return archive::codedObject(
        "CNDResumeContext",
        {{"name", "paired"},
         {"when", Value(platform::Date{86400.5})},
         {"token", Value(Data{1, 2, 3})},
         {"flags", Value::unsignedInteger(UINT64_MAX)},
         {"entries",
          Value::array({inner, Value::dictionary({{"$odd key", Value::array({1, Value::null()})}})})},
         {"byName", Value::dictionary({{"first", inner}, {"empty", Value::dictionary({})}})},
         {"tags", archive::setObject({"a", "b"})},
         {"link", archive::urlObject("https://example.invalid/a?b=c")},
         {"id", archive::uuidObject(*platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"))},
         {"missing", Value::null()}});
}

// The classes allowed below the top object. The top class is missing because it is named
// separately as the expected one. Null is missing too, although the sample contains nulls, so null
// needs no permission, and neither do plain scalars such as text, data and dates.
const std::set<std::string> kResumeClasses = {"CNDSessionEntry", "array", "dictionary", "set", "url", "uuid"};

TEST(KeyedArchive, CodedClassWithNestedCollectionsRoundTrips) {
    Value original = resumeContext();
    auto data = archive::archive(original);
    ASSERT_TRUE(data.ok()) << data.error().description();
    // The archive is a binary property list in the documented layout.
    auto document = platform::plist::read(*data);
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(document->format, platform::plist::Format::Binary);
    EXPECT_EQ(document->value["$archive"], Value("keyed"));
    EXPECT_EQ(document->value["$version"], Value(1));
    // In the stored form the list is a wrapper object with its own class, not a bare array.
    EXPECT_EQ(document->value["$root"]["entries"]["$class"], Value("array"));

    // The options are the class expected at the top, followed by the set of classes allowed
    // beneath it.
    auto back = archive::unarchive(*data, {"CNDResumeContext", kResumeClasses});
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, original);
    EXPECT_EQ(*archive::className(*back), "CNDResumeContext");
    EXPECT_EQ(archive::uuidFromObject((*back)["id"])->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(*archive::urlFromObject((*back)["link"]), "https://example.invalid/a?b=c");
}

TEST(KeyedArchive, ClassOrAllowListMismatchGivesNoValue) {
    Data data = *archive::archive(resumeContext());
    // Each copy lacks one class that the sample does use, so a single missing permission must
    // refuse the whole archive instead of leaving out that part.
    std::set<std::string> withoutEntry = kResumeClasses;
    withoutEntry.erase("CNDSessionEntry");
    std::set<std::string> withoutArray = kResumeClasses;
    withoutArray.erase("array");
    // The first two cases get the top class wrong, and asking for a dictionary does not accept a
    // coded object even though both are dictionaries in memory. The last names the right top class
    // but allows nothing, so the first nested collection is refused.
    struct Case {
        const char *name;
        archive::DecodeOptions options;
    } cases[] = {
        {"other top class", {"CNDDeviceSyncState", kResumeClasses}},
        {"dictionary expected", {"dictionary", kResumeClasses}},
        {"nested class not allowed", {"CNDResumeContext", withoutEntry}},
        {"collection not allowed", {"CNDResumeContext", withoutArray}},
        {"nothing allowed", {"CNDResumeContext", {}}},
    };
    for (const auto &c : cases) {
        auto v = archive::unarchive(data, c.options);
        ASSERT_FALSE(v.ok()) << c.name;
        EXPECT_TRUE(v.error().is(platform::kGeneralErrorDomain, platform::kCoderReadCorruptError)) << c.name;
    }
}

TEST(KeyedArchive, ExpectedCollectionAllowsItselfBelow) {
    // A dictionary within a dictionary decodes with an empty allow-list, because the expected
    // class is also accepted further down.
    Value tree = Value::dictionary({{"a", Value::dictionary({{"b", "c"}})}, {"n", 1.5}});
    Data data = *archive::archive(tree);
    EXPECT_EQ(*archive::unarchive(data, {"dictionary", {}}), tree);
    Value list = Value::array({Value::array({1}), "x"});
    EXPECT_EQ(*archive::unarchive(*archive::archive(list), {"array", {}}), list);
    // A dictionary inside an array still needs the allow-list.
    Value mixed = Value::array({Value::dictionary({{"k", 1}})});
    // Here the expected class is array, which covers nested arrays but not the dictionary among
    // them. Adding "dictionary" to the list is enough to read the same bytes.
    EXPECT_FALSE(archive::unarchive(*archive::archive(mixed), {"array", {}}).ok());
    EXPECT_EQ(*archive::unarchive(*archive::archive(mixed), {"array", {"dictionary"}}), mixed);
}

// The details hold a dictionary with an array inside, and the underlying error is a second error
// object. Both must decode with an empty allow-list, so expecting an error brings in the
// collections its info is made of.
TEST(KeyedArchive, ErrorsRoundTripWithOnlyTheErrorClassExpected) {
    platform::Error underlying(platform::kPOSIXErrorDomain, 2);
    platform::Error error = platform::Error::make("QOBExampleDomain", 7, "it failed");
    error.setInfo("details", Value::dictionary({{"list", Value::array({1, 2})}}));
    error.setUnderlyingError(underlying);
    auto data = archive::archive(archive::errorObject(error));
    ASSERT_TRUE(data.ok()) << data.error().description();
    auto back = archive::unarchive(*data, {"error", {}});
    ASSERT_TRUE(back.ok()) << back.error().description();
    auto decoded = archive::errorFromObject(*back);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, error);
    ASSERT_TRUE(decoded->underlyingError());
    // The nested error is compared by itself as well, so that losing it shows up even if it were
    // left out of the comparison of the outer errors.
    EXPECT_EQ(*decoded->underlyingError(), underlying);
    // Being on the allow-list does not make a class acceptable at the top: an error is still
    // refused where a dictionary is expected.
    EXPECT_FALSE(archive::unarchive(*data, {"dictionary", {"error"}}).ok());
}

// A scalar root has no class object around it, so the expected class is matched against a name for
// its kind. Text answers to "string", and a boolean answers to "number" just as numbers do.
TEST(KeyedArchive, ScalarRootsCarryTheirClassName) {
    EXPECT_EQ(*archive::unarchive(*archive::archive(Value("text")), {"string", {}}), Value("text"));
    EXPECT_EQ(*archive::unarchive(*archive::archive(Value(true)), {"number", {}}), Value(true));
    EXPECT_FALSE(archive::unarchive(*archive::archive(Value("text")), {"number", {}}).ok());
}

TEST(KeyedArchive, MalformedObjectsAreRefused) {
    // Reserved field names and coded classes posing as built-in collections cannot be archived.
    for (const Value &bad : {archive::codedObject("Thing", {{"$items", Value::array({})}}),
                             archive::codedObject("array", {}), Value::dictionary({{"$class", 5}})}) {
        auto data = archive::archive(bad);
        ASSERT_FALSE(data.ok()) << bad.description();
        EXPECT_EQ(data.error().code(), platform::kPropertyListWriteInvalidError);
    }
    // Writes the document straight to a property list, because archive() would refuse to produce
    // most of these shapes. The allow-list covers the classes used below, so it is the shape that
    // gets a document refused and not a missing permission.
    auto unarchiveDocument = [](const Value &document) {
        return archive::unarchive(*platform::plist::write(document, platform::plist::Format::Binary),
                                  {"dictionary", {"array", "Thing", "url", "uuid", "error"}});
    };
    // Adds a correct header, so that the fault lies in the root.
    auto keyed = [](Value root) {
        return Value::dictionary({{"$archive", "keyed"}, {"$version", 1}, {"$root", std::move(root)}});
    };
    // The first three have a wrong header: another archive name, version 2, and no root. The rest
    // have a bad root: a key without a value, a key that is a number, a nested dictionary with no
    // class, a url without its text, an error with no more than a code, and a coded object whose
    // field name starts with a dollar sign.
    const Value documents[] = {
        Value::dictionary({{"$archive", "other"}, {"$version", 1}, {"$root", 1}}),
        Value::dictionary({{"$archive", "keyed"}, {"$version", 2}, {"$root", 1}}),
        Value::dictionary({{"$archive", "keyed"}, {"$version", 1}}),
        keyed(Value::dictionary(
            {{"$class", "dictionary"}, {"$keys", Value::array({"a"})}, {"$values", Value::array({})}})),
        keyed(Value::dictionary(
            {{"$class", "dictionary"}, {"$keys", Value::array({1})}, {"$values", Value::array({1})}})),
        // A plain dictionary keyed "$class" would archive again as a coded object.
        keyed(Value::dictionary({{"$class", "dictionary"},
                                 {"$keys", Value::array({"$class"})},
                                 {"$values", Value::array({"Thing"})}})),
        keyed(Value::dictionary({{"$class", "dictionary"},
                                 {"$keys", Value::array({"a"})},
                                 {"$values", Value::array({Value::array({1})})}})), // unwrapped array
        keyed(Value::dictionary({{"$class", "dictionary"},
                                 {"$keys", Value::array({"a"})},
                                 {"$values", Value::array({Value::dictionary({{"no", "class"}})})}})),
        keyed(Value::dictionary({{"$class", "dictionary"},
                                 {"$keys", Value::array({"a"})},
                                 {"$values", Value::array({Value::dictionary({{"$class", "url"}})})}})),
        keyed(Value::dictionary(
            {{"$class", "dictionary"},
             {"$keys", Value::array({"a"})},
             {"$values", Value::array({Value::dictionary({{"$class", "error"}, {"code", 1}})})}})),
        keyed(Value::dictionary(
            {{"$class", "dictionary"},
             {"$keys", Value::array({"a"})},
             {"$values", Value::array({Value::dictionary({{"$class", "Thing"}, {"$x", 1}})})}})),
    };
    for (const Value &document : documents) {
        auto v = unarchiveDocument(document);
        ASSERT_FALSE(v.ok()) << document.description();
        EXPECT_EQ(v.error().code(), platform::kCoderReadCorruptError);
    }
    // Bytes that are no property list give the coder's error code, not the one plist::read reports
    // by itself, so callers of unarchive have one code to handle.
    auto notPlist = archive::unarchive(Data{'n', 'o', 'p', 'e'}, {"dictionary", {}});
    ASSERT_FALSE(notPlist.ok());
    EXPECT_EQ(notPlist.error().code(), platform::kCoderReadCorruptError);
}

} // namespace
