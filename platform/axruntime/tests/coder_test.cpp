// The keyed coder: objects written into foundation's keyed archives and made again from them.
#include "fixture.h"

#include <axrt/coder.h>

#include <foundation/keyed_archive.h>

namespace axrt::tests {
namespace {

// Sends a host object through a keyed archive and back, and checks what the coder refuses. SetUp
// defines a class whose encodeWithCoder: and initWithCoder: must agree on their keys, since a
// value written under one key is found again only under the same one. Each test builds its input
// with stock(), writes it with archivedDataWithRootObject and hands the bytes to
// unarchivedObjectOfClass, both of which report failure in their result.
class CoderTest : public RuntimeTest {
protected:
    void SetUp() override {
        runtime_.defineClass("JRXStockComplicationData", "QOBObject")
            .ivar("_priceText", "QOBString")
            .ivar("_change", "d")
            .ivar("_label", "QOBString")
            .protocol("QOBSecureCoding")
            .method("encodeWithCoder:", "v@",
                    [](const Call &c) {
                        // The archive knows the field as "price", not by its variable's name, so
                        // `_priceText` could be renamed without changing stored data.
                        send(c.arg(0), "encodeObject:forKey:", c.object()->ivar("_priceText"), "price");
                        send(c.arg(0), "encodeDouble:forKey:", c.object()->ivar("_change"), "change");
                        send(c.arg(0), "encodeObject:forKey:", c.object()->ivar("_label"),
                             "_StockAccessibilityLabel");
                        return Value();
                    })
            .method("initWithCoder:", "@@", [](const Call &c) {
                c.object()->setIvar("_priceText", send(c.arg(0), "decodeObjectForKey:", "price"));
                c.object()->setIvar("_change", send(c.arg(0), "decodeDoubleForKey:", "change"));
                c.object()->setIvar("_label",
                                    send(c.arg(0), "decodeObjectForKey:", "_StockAccessibilityLabel"));
                // Records whether the key was present at all, which a nil `_label` cannot tell:
                // nil may have been written or never written.
                c.object()->setIvar("_hadLabel",
                                    send(c.arg(0), "containsValueForKey:", "_StockAccessibilityLabel"));
                return c.self;
            });
        // encodeWithCoder: does not write this variable; it is set on decoding, so it describes
        // the archive and not the object that went in.
        runtime_.classNamed("JRXStockComplicationData")->addIvar("_hadLabel", "c");
    }
    // The label is the one varying part: a string, nil, or an object that cannot be archived.
    Value stock(Value label) {
        Value s = make("JRXStockComplicationData");
        s.objectPointer()->setIvar("_priceText", "101.25");
        s.objectPointer()->setIvar("_change", -0.5);
        s.objectPointer()->setIvar("_label", std::move(label));
        return s;
    }
};

TEST_F(CoderTest, AnObjectComesBackFromItsArchive) {
    auto data = archivedDataWithRootObject(stock(Value("Corvane, 101.25, down 0.5")));
    ASSERT_TRUE(data.ok()) << data.error().description();
    auto back = unarchivedObjectOfClass("JRXStockComplicationData", {}, *data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(classNameOf(*back), "JRXStockComplicationData");
    EXPECT_EQ(back->objectPointer()->ivar("_priceText").stringOr(), "101.25");
    EXPECT_DOUBLE_EQ(back->objectPointer()->ivar("_change").doubleValue(), -0.5);
    EXPECT_EQ(back->objectPointer()->ivar("_label").stringOr(), "Corvane, 101.25, down 0.5");

    // The archive is foundation's: its own reader sees the class and the field.
    auto raw = platform::archive::unarchive(*data, {"JRXStockComplicationData", {}});
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(*platform::archive::className(*raw), "JRXStockComplicationData");
    EXPECT_EQ((*raw)["price"].textOr(), "101.25");
}

TEST_F(CoderTest, AMissingLabelIsWrittenAsNoObject) {
    auto data = archivedDataWithRootObject(stock(Value()));
    ASSERT_TRUE(data.ok());
    auto back = unarchivedObjectOfClass("JRXStockComplicationData", {}, *data);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->objectPointer()->ivar("_label").isNil());
    // Nil still writes its key, so the decoder sees the key present with no object under it.
    EXPECT_TRUE(back->objectPointer()->ivar("_hadLabel").boolValue());
}

TEST_F(CoderTest, RefusesWhatCannotBeWrittenOrIsNotAllowed) {
    runtime_.defineClass("Opaque", "QOBObject");
    // Opaque has no coding methods, so it is refused as the root and, below, as a value nested in
    // an object that can be coded.
    EXPECT_FALSE(archivedDataWithRootObject(make("Opaque")).ok());
    Value holder = stock(make("Opaque"));
    EXPECT_FALSE(archivedDataWithRootObject(holder).ok());
    auto data = archivedDataWithRootObject(stock(Value("x")));
    ASSERT_TRUE(data.ok());
    // The bytes are a valid archive here; the refusal comes from asking for another class than the
    // one stored.
    EXPECT_FALSE(unarchivedObjectOfClass("JRXWeatherComplicationData", {}, *data).ok());
    EXPECT_FALSE(unarchivedObjectOfClass("JRXStockComplicationData", {}, platform::Data{1, 2, 3}).ok());
    // Collections and scalars pass through.
    Value list = Value::arrayOf({Value("a"), Value(2), Value::dictionaryOf({{Value("k"), Value(true)}})});
    auto listData = archivedDataWithRootObject(list);
    ASSERT_TRUE(listData.ok());
    // Collections are allowed by kind: "array" for the root and "dictionary" for the nested one,
    // while the string, number and boolean need no entry.
    auto listBack = unarchivedObjectOfClass("array", {"dictionary"}, *listData);
    ASSERT_TRUE(listBack.ok());
    EXPECT_TRUE(listBack->equals(list));
}

} // namespace
} // namespace axrt::tests
