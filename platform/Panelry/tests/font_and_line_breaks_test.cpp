// Text measure: a carriage return breaks a line as a line feed does; named fonts keep their family
// and measure as the system font of their size.
#include "panelry_fixture.h"

#include <Panelry/graphics.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

TEST_F(PanelryTest, CarriageReturnsBreakLines) {
    struct Case {
        const char *text;
        Size expected;
    };
    for (auto c : {Case{"ab\rcd\ref", {10, 36}}, Case{"ab\r\ncd", {10, 24}}, Case{"ab\r\rcd", {10, 36}},
                   Case{"abcd\r", {20, 24}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(measureText(c.text, Font::systemFont(10)), c.expected);
    }
}

TEST_F(PanelryTest, NamedFontsKeepTheirFamily) {
    Font named = Font::named("Helvetica Neue", 21.6);
    EXPECT_EQ(named.familyName, "Helvetica Neue");
    EXPECT_EQ(named.pointSize, 21.6);
    EXPECT_NE(named, Font::systemFont(21.6));
    EXPECT_EQ(measureText("abcd", named), measureText("abcd", Font::systemFont(21.6)));
    EXPECT_TRUE(Font::systemFont(10).familyName.empty());
}
