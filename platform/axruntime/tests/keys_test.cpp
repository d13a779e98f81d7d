// Reading host state by name, safely, and associated values.
#include "fixture.h"

#include <axrt/associated.h>
#include <axrt/keys.h>

#include <foundation/error.h>

namespace axrt::tests {
namespace {

// Reads and writes host state by key in both forms: the plain functions, which raise for an
// unknown key, and the safe ones, which answer nil or zero. It also covers values associated with
// an object from outside. SetUp links a Cell to a Ring, so one object offers accessors, variables
// and a path into a second object.
class KeysTest : public RuntimeTest {
protected:
    // Each way of finding a key has a member here. `title` exists as both accessor and variable
    // with different answers, so a test can tell which was read, and `broken` raises although its
    // key is found.
    void SetUp() override {
        runtime_.defineClass("Ring", "QOBObject").ivar("_percentage", "d").ivar("thickness", "f");
        runtime_.defineClass("Cell", "QOBObject")
            .ivar("_ring", "Ring")
            .ivar("_title", "QOBString")
            .ivar("today", "c")
            .method("date", "@", answer("2019-01-11"))
            .method("isHighlighted", "c", answer(true))
            .method("title", "@",
                    [](const Call &c) { return Value("accessor:" + c.object()->ivar("_title").stringOr()); })
            .method("broken", "@", [](const Call &) -> Value { platform::raise("HostException", "no data"); })
            .method("withArgument:", "@@", answer("never read as a key"));
        ring_ = make("Ring");
        ring_.objectPointer()->setIvar("_percentage", 0.75);
        ring_.objectPointer()->setIvar("thickness", 3.5f);
        cell_ = make("Cell");
        cell_.objectPointer()->setIvar("_ring", ring_);
        cell_.objectPointer()->setIvar("_title", "Monday");
        cell_.objectPointer()->setIvar("today", true);
    }
    Value ring_, cell_;
};

TEST_F(KeysTest, AKeyIsAnAccessorAnIsAccessorAnUnderscoredVariableOrAVariable) {
    struct Case {
        const char *key;
        std::string expected;
    };
    // The path "ring.percentage" first reads `_ring` from the cell, then `_percentage` from that
    // ring, giving 0.75. The expected texts are the descriptions of the values, so a true boolean
    // appears as "1".
    const std::vector<Case> cases = {
        {"date", "2019-01-11"},       // accessor
        {"highlighted", "1"},         // "is" accessor
        {"title", "accessor:Monday"}, // the accessor wins over "_title"
        {"ring", "<Ring>"},           // "_ring"
        {"today", "1"},               // "today"
        {"ring.percentage", "0.75"},  // key path
        {"ring.thickness", "3.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valueForKeyPath(cell_, c.key).description(), c.expected) << c.key;
    EXPECT_THROW(valueForKey(cell_, "missing"), platform::Exception);
    // A method that takes an argument is no accessor, so the key counts as missing although
    // `withArgument:` exists.
    EXPECT_THROW(valueForKey(cell_, "withArgument"), platform::Exception);
}

TEST_F(KeysTest, SafeReadsGiveNilOrZeroForWhatIsMissingOrRaises) {
    EXPECT_TRUE(safeValueForKey(cell_, "missing").isNil());
    EXPECT_TRUE(safeValueForKey(cell_, "broken").isNil());
    EXPECT_TRUE(safeValueForKey(Value(), "date").isNil());
    // A path that breaks in the middle ends in nil; the remaining parts do not raise.
    EXPECT_TRUE(safeValueForKeyPath(cell_, "ring.missing.deeper").isNil());
    EXPECT_TRUE(safeValueForKeyPath(cell_, "missing.percentage").isNil());
    EXPECT_DOUBLE_EQ(safeDoubleForKey(ring_, "percentage"), 0.75);
    EXPECT_FLOAT_EQ(safeFloatForKey(ring_, "thickness"), 3.5f);
    EXPECT_EQ(safeIntegerForKey(ring_, "missing"), 0);
    EXPECT_EQ(safeUnsignedIntegerForKey(cell_, "title"), 0u); // a string is no number
    EXPECT_TRUE(safeBoolForKey(cell_, "today"));
    EXPECT_FALSE(safeBoolForKey(cell_, "missing"));
    // Covers both failures of a message: a method that raises and a selector the object does not
    // have.
    EXPECT_TRUE(safeSend(cell_, sel("broken")).isNil());
    EXPECT_TRUE(safeSend(cell_, sel("absent")).isNil());
}

TEST_F(KeysTest, DictionariesAnswerKeysByEntry) {
    Value d = Value::dictionaryOf({{Value("JRXApplicationNameKey"), Value("Weather")}});
    EXPECT_EQ(safeValueForKey(d, "JRXApplicationNameKey").stringOr(), "Weather");
    // A dictionary has no fixed set of keys; an absent entry reads as nil.
    EXPECT_TRUE(safeValueForKey(d, "other").isNil());
}

TEST_F(KeysTest, SettingByKeyUsesTheSetterOrTheVariable) {
    // Ring has no setter for this key, so the value goes into `_percentage`, where the next read
    // finds it.
    setValueForKey(ring_, "percentage", 0.5);
    EXPECT_DOUBLE_EQ(safeDoubleForKey(ring_, "percentage"), 0.5);
    EXPECT_THROW(setValueForKey(ring_, "nothing", 1), platform::Exception);
}

TEST_F(KeysTest, AssociatedValuesAreRetainedBooleanOrCopied) {
    accessibilitySetRetainedValue(cell_, Value("Monday, 50%"), "AXData-1/11/2019");
    EXPECT_EQ(accessibilityValueForKey(cell_, "AXData-1/11/2019").stringOr(), "Monday, 50%");
    EXPECT_TRUE(accessibilityValueForKey(cell_, "AXData-other").isNil());
    // Storing nil clears the entry.
    accessibilitySetRetainedValue(cell_, Value(), "AXData-1/11/2019");
    EXPECT_TRUE(accessibilityValueForKey(cell_, "AXData-1/11/2019").isNil());

    // A flag that was never set reads as false, so callers need not initialise it.
    EXPECT_FALSE(accessibilityBoolValueForKey(cell_, "SyncComplete"));
    send(cell_, "_accessibilitySetBoolValue:forKey:", true, "SyncComplete");
    EXPECT_TRUE(send(cell_, "_accessibilityBoolValueForKey:", "SyncComplete").boolValue());

    Value list = Value::arrayOf({Value("a")}, true);
    // Copy takes the list as it is now: "b" is added to the original, and the stored copy still
    // counts 1.
    setAssociatedValue(cell_, "rings", list, AssociationPolicy::Copy);
    send(list, "addObject:", "b");
    EXPECT_EQ(send(associatedValue(cell_, "rings"), "count").intValue(), 1);
    // Without a policy the list itself is kept, so the later "c" shows through: a, b and c make 3.
    setAssociatedValue(cell_, "retained", list);
    send(list, "addObject:", "c");
    EXPECT_EQ(send(associatedValue(cell_, "retained"), "count").intValue(), 3);

    // A string's values live on its class, for every string.
    setAssociatedValue(Value("one"), "last", Value("drawn"));
    EXPECT_EQ(associatedValue(Value("two"), "last").stringOr(), "drawn");
    EXPECT_EQ(associatedValue(Value(runtime_.classNamed("QOBString")), "last").stringOr(), "drawn");
}

} // namespace
} // namespace axrt::tests
