// Sends to objects, classes, nil and values of the value classes; responds, kind of and casts.
#include "fixture.h"

#include <foundation/error.h>

namespace axrt::tests {
namespace {

// Gives each test a fresh small class tree: Animal under QOBObject with a stored name, a sound and
// a class method, and Dog, which overrides the sound alone. Expected texts in the tests come
// straight from these answers.
class MessagingTest : public RuntimeTest {
protected:
    void SetUp() override {
        // In the signatures the result code comes first and one code follows per colon, so "v@"
        // belongs to setName: and "ii" to legsTimes:, which turns 3 into 4 * 3 = 12.
        runtime_.defineClass("Animal", "QOBObject")
            .ivar("_name", "QOBString")
            .method("name", "@", [](const Call &c) { return c.object()->ivar("_name"); })
            .method("setName:", "v@",
                    [](const Call &c) {
                        c.object()->setIvar("_name", c.arg(0));
                        return Value();
                    })
            .method("sound", "@", answer("..."))
            .method("legsTimes:", "ii", [](const Call &c) { return Value(4 * c.arg(0).intValue()); })
            .classMethod("kingdom", "@", answer("animalia"));
        // Dog adds nothing but sound, so name, setName:, legsTimes: and kingdom can reach it only
        // through Animal. Animal has to be defined first, since an unknown superclass raises.
        runtime_.defineClass("Dog", "Animal").method("sound", "@", answer("woof"));
    }
};

TEST_F(MessagingTest, SendsFindTheNearestMethodInTheClassChain) {
    Value dog = make("Dog");
    // The inherited setter runs before the table is built; the row that reads "Rex" back depends
    // on it.
    send(dog, "setName:", "Rex");
    struct Case {
        Value receiver;
        const char *selector;
        std::vector<Value> args;
        std::string expected;
    };
    // Results are compared as description text, so numbers and strings fit one column: the
    // intValue of 2.5 is expected as "2". The two sound rows differ only in the receiver's class.
    const std::vector<Case> cases = {
        {dog, "sound", {}, "woof"},
        {make("Animal"), "sound", {}, "..."},
        {dog, "name", {}, "Rex"},
        {dog, "legsTimes:", {Value(3)}, "12"},
        {Value(runtime_.classNamed("Dog")), "kingdom", {}, "animalia"},
        {Value(runtime_.classNamed("Dog")), "description", {}, "Dog"},
        {Value("hello"), "length", {}, "5"},
        {Value::arrayOf({Value(1), Value(2)}), "count", {}, "2"},
        {Value(2.5), "intValue", {}, "2"},
        {Value::dictionaryOf({{Value("k"), Value("v")}}), "objectForKey:", {Value("k")}, "v"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sendv(c.receiver, sel(c.selector), c.args).description(), c.expected) << c.selector;
}

TEST_F(MessagingTest, NilAnswersNilAndZero) {
    // The argument 3 would give 12 on a real Animal. On nil no method runs, and the nil answer
    // reads as 0, false or the caller's fallback.
    Value answer = send(Value(), "legsTimes:", 3);
    EXPECT_TRUE(answer.isNil());
    EXPECT_EQ(answer.intValue(), 0);
    EXPECT_FALSE(answer.boolValue());
    EXPECT_EQ(answer.stringOr("absent"), "absent");
    // A weak reference whose object is gone is nil too.
    Value weak;
    {
        // This block holds the test's one strong Value for the object. Declared outside it, dog
        // would keep the object alive and weak would not turn nil.
        Value dog = make("Dog");
        weak = Value::weak(dog.object());
        EXPECT_EQ(send(weak, "sound").stringOr(), "woof");
    }
    EXPECT_TRUE(weak.isNil());
    EXPECT_TRUE(send(weak, "sound").isNil());
}

TEST_F(MessagingTest, AnUnknownSelectorRaisesNamingClassAndSelector) {
    struct Case {
        Value receiver;
        std::string reason;
    };
    // The reason starts with "-" for an instance and "+" for a class object, and a plain text
    // value is reported under QOBString.
    const std::vector<Case> cases = {
        {make("Dog"), "-[Dog fly]: unrecognized selector sent to instance"},
        {Value(runtime_.classNamed("Dog")), "+[Dog fly]: unrecognized selector sent to class"},
        {Value("text"), "-[QOBString fly]: unrecognized selector sent to instance"},
    };
    for (const auto &c : cases) {
        try {
            send(c.receiver, "fly");
            // Without this line a send that returned normally would let the row pass unnoticed. It
            // records the failure and lets the remaining rows run.
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.kind(), platform::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST_F(MessagingTest, RespondsKindOfAndCastsTestTheClass) {
    Value dog = make("Dog");
    EXPECT_TRUE(respondsToSelector(dog, "name"));
    EXPECT_FALSE(respondsToSelector(dog, "fly"));
    // Nil answers NO here and does not raise.
    EXPECT_FALSE(respondsToSelector(Value(), "name"));
    // A class object is asked about class methods, and this one is inherited from Animal.
    EXPECT_TRUE(respondsToSelector(Value(runtime_.classNamed("Dog")), "kingdom"));

    EXPECT_TRUE(isKindOfClass(dog, "Animal"));
    EXPECT_TRUE(isKindOfClass(dog, runtime_.classNamed("QOBObject")));
    EXPECT_FALSE(isKindOfClass(make("Animal"), "Dog"));
    // An unknown class name gives NO, not an exception.
    EXPECT_FALSE(isKindOfClass(dog, "NoSuchClass"));
    EXPECT_TRUE(isKindOfClass(Value("s"), "QOBString"));
    // The second argument makes the array mutable. A mutable array is both kinds, while the plain
    // one below is not a QOBMutableArray.
    EXPECT_TRUE(isKindOfClass(Value::arrayOf({}, true), "QOBArray"));
    EXPECT_TRUE(isKindOfClass(Value::arrayOf({}, true), "QOBMutableArray"));
    EXPECT_FALSE(isKindOfClass(Value::arrayOf({}), "QOBMutableArray"));
    EXPECT_TRUE(send(dog, "isKindOfClass:", "Animal").boolValue());

    // A cast that holds hands back the same object, hence the pointer comparison. A cast that
    // fails gives nil, also for value receivers and unknown class names.
    EXPECT_EQ(safeCast(dog, "Animal").objectPointer(), dog.objectPointer());
    EXPECT_TRUE(safeCast(dog, "QOBString").isNil());
    EXPECT_TRUE(safeCast(Value("x"), "Dog").isNil());
    EXPECT_TRUE(safeCast(dog, "NoSuchClass").isNil());
    EXPECT_EQ(AXSafeClassFromString("Dog"), runtime_.classNamed("Dog"));
    EXPECT_EQ(AXSafeClassFromString("Cat"), nullptr);
}

TEST_F(MessagingTest, MutableCollectionsChangeThroughEveryCopy) {
    Value list = Value::arrayOf({}, true);
    // Copying the Value shares the array: "a" goes in through list and "b" through alias, so list
    // counts 2 and holds "b" at index 1.
    Value alias = list;
    send(list, "addObject:", "a");
    send(alias, "addObject:", "b");
    EXPECT_EQ(send(list, "count").intValue(), 2);
    EXPECT_EQ(send(list, "objectAtIndex:", 1).stringOr(), "b");
    // Unlike a copied Value, the copy message yields an array that no longer takes addObject:.
    Value frozen = send(list, "copy");
    EXPECT_FALSE(respondsToSelector(frozen, "addObject:"));
    EXPECT_THROW(send(list, "objectAtIndex:", 5), platform::Exception);
}

TEST_F(MessagingTest, DefiningAClassTwiceOrUnderAnUnknownSuperclassRaises) {
    // Dog exists since SetUp, and naming the same superclass again does not excuse the second
    // definition.
    EXPECT_THROW(runtime_.defineClass("Dog", "Animal"), platform::Exception);
    EXPECT_THROW(runtime_.defineClass("Cat", "Feline"), platform::Exception);
}

TEST_F(MessagingTest, HostFunctionsAnswerByNameOrTheDefault) {
    // Nothing is registered under this name yet, so the third argument comes back. The
    // registration has to stay below this call, or the answer would already be 2.
    Value none = runtime_.callFunction("VTNFirstDay", {}, Value(1));
    EXPECT_EQ(none.intValue(), 1);
    runtime_.registerFunction("VTNFirstDay", [](std::span<const Value>) { return Value(2); });
    EXPECT_EQ(runtime_.callFunction("VTNFirstDay", {}, Value(1)).intValue(), 2);
}

} // namespace
} // namespace axrt::tests
