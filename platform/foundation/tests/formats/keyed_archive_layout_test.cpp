// Keyed archives are laid out without building their document: the bytes must be those of writing,
// as a binary property list, the document the format describes (every array, dictionary and null
// replaced by its class object), for every kind of value, shared scalars, long texts and keys, and
// nesting up to the limit; an archived entry is the archive of its one-entry dictionary.
#include "sample_values.h"

#include <foundation/keyed_archive.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

namespace {

using platform::Data;
using platform::Value;
namespace archive = platform::archive;

// The encoded form of a value, as keyed_archive.h describes it.
Value encodedForm(const Value &v) {
    // A binary property list has no null to write, so null becomes an object of its own class.
    if (v.isNull())
        return Value::dictionary({{"$class", "null"}});
    if (const Value::Array *items = v.asArray()) {
        Value::Array encoded;
        for (const Value &item : *items)
            encoded.push_back(encodedForm(item));
        return Value::dictionary({{"$class", "array"}, {"$items", Value(std::move(encoded))}});
    }
    const Value::Dictionary *fields = v.asDictionary();
    // Scalars go into the document unchanged; containers and null are what get wrapped.
    if (!fields)
        return v;
    // A dictionary with a class name stays a dictionary, with its fields encoded one by one. The
    // class name is copied as it is. The items of a set are encoded as an array and then taken out
    // of that wrapper, so a set of "a" becomes {"$class": "set", "$items": ["a"]} with a bare
    // list.
    if (const std::string *name = archive::className(v)) {
        Value::Dictionary encoded;
        for (const auto &[key, field] : *fields)
            encoded[key] = key == "$class"                     ? field
                           : *name == "set" && key == "$items" ? encodedForm(field)["$items"]
                                                               : encodedForm(field);
        return Value(std::move(encoded));
    }
    // A plain dictionary becomes two parallel arrays in which index i of one belongs to index i of
    // the other: {"a": 1, "b": null} gives keys ["a", "b"] and values [1, {"$class": "null"}].
    // Keys held as array items cannot be mistaken for the layout's own field names.
    Value::Array keys, values;
    for (const auto &[key, item] : *fields) {
        keys.emplace_back(key);
        values.push_back(encodedForm(item));
    }
    return Value::dictionary(
        {{"$class", "dictionary"}, {"$keys", Value(std::move(keys))}, {"$values", Value(std::move(values))}});
}

// Builds the expected bytes the long way, through a real document and the property list writer.
// The result is dereferenced unchecked, so the root must be one that can be written.
Data documentBytes(const Value &root) {
    Value document =
        Value::dictionary({{"$archive", "keyed"}, {"$version", 1}, {"$root", encodedForm(root)}});
    return *platform::plist::write(document, platform::plist::Format::Binary);
}

std::string repeated(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Wraps from the inside out, a dictionary on even steps and an array on odd ones: nested(2, x) is
// [{"k": x}, 1]. The step number in each array makes the levels differ.
Value nested(int levels, Value innermost) {
    for (int i = 0; i < levels; ++i)
        innermost = i % 2 ? Value::array({innermost, i}) : Value::dictionary({{"k", innermost}});
    return innermost;
}

TEST(KeyedArchiveLayout, BytesAreThoseOfWritingTheDescribedDocument) {
    const std::string longKey(300, 'k');
    const Value entry =
        archive::codedObject("Entry", {{"label", "sync"}, {"attempts", 3}, {"a b", Value::null()}});
    // The "shared" list repeats words and the number 1 that the layout itself uses, so equal
    // scalars must be stored once across both. The name " early" sorts before "$class" in byte
    // order, so the class name need not come first. Each of the 250 nested levels takes two
    // containers once encoded, which with the document around them makes 501, within the 512 a
    // binary property list may nest.
    const Value values[] = {
        Value("text"),
        Value(7),
        Value::null(),
        Value::array({}),
        Value::dictionary({}),
        formats_test::everyPlistKind(),
        Value::array({"an answer"}),
        Value::array({entry, entry, Value::dictionary({{"$odd key", Value::array({1, Value::null()})}})}),
        Value::dictionary({{longKey, std::string(400, 'v')},
                           {"caf\xC3\xA9", repeated("\xC3\xA9", 300)},
                           {"data", Value(Data(1000, 7))},
                           {"shared", Value::array({"keyed", "array", "$class", 1, 1.5, true, "array"})}}),
        archive::codedObject("Thing", {{"tags", archive::setObject({"a", Value::null(), Value::array({1})})},
                                       {"link", archive::urlObject("https://example.invalid/a")},
                                       {" early", 1},
                                       {"id", archive::uuidObject(platform::UUID())}}),
        archive::errorObject(platform::Error("Domain", 3, {{"why", "because"}})),
        nested(250, Value("deep")),
    };
    for (const Value &value : values) {
        auto bytes = archive::archive(value);
        ASSERT_TRUE(bytes.ok()) << value.description();
        // Comparing bytes is stricter than reading both back: object order, references and offset
        // widths must agree too.
        EXPECT_EQ(*bytes, documentBytes(value)) << value.description();
        // One entry around it, as an object store keeps an archived attribute.
        for (const char *key : {"value", "$class"}) {
            auto one = archive::archiveEntry(key, value);
            auto whole = archive::archive(Value::dictionary({{key, value}}));
            // With the key "$class" the one-entry dictionary is itself taken for a coded object,
            // and a value such as 7 makes it fail. The two ways must therefore agree on failure
            // first, and bytes are compared where there are some.
            ASSERT_EQ(one.ok(), whole.ok()) << key;
            if (one.ok()) {
                EXPECT_EQ(*one, *whole) << key << " " << value.description();
            }
        }
    }
}

TEST(KeyedArchiveLayout, WhatCannotBeWrittenFailsAsBefore) {
    struct Case {
        Value value;
        // A fragment of the expected message, which ties each failure to its own cause, since the
        // error code is the same for all of them.
        std::string description;
    };
    // The 600 nested levels encode to about 1200 containers, far beyond the limit, while the other
    // cases break a single rule each.
    const Case cases[] = {
        {archive::codedObject("Thing", {{"$items", Value::array({})}}), "uses a reserved name"},
        {archive::codedObject("array", {}), "cannot be of class"},
        {Value::dictionary({{"$class", 5}}), "class must be text"},
        {archive::codedObject("set", {{"$items", 1}}), "members must be an array"},
        {nested(600, Value(1)), "nests deeper"},
        {Value::array({std::string("\xFF\xFE")}), "not valid UTF-8"},
    };
    for (const Case &c : cases) {
        auto bytes = archive::archive(c.value);
        ASSERT_FALSE(bytes.ok()) << c.description;
        EXPECT_EQ(bytes.error().code(), platform::kPropertyListWriteInvalidError);
        EXPECT_NE(bytes.error().localizedDescription().find(c.description), std::string::npos)
            << bytes.error().localizedDescription();
    }
}

} // namespace
