// The Brazent bundle: complication data archived with their labels, against the framework's classes
// whole and with a member taken away.
#include <AXHosts/bundle_checks.h>
#include <AXHosts/wrist_host.h>

#include <Brazent/record.h>

#include <axrt/bundle_loader.h>
#include <axrt/coder.h>
#include <axrt/message.h>
#include <axrt/testing.h>

#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <foundation/keyed_archive.h>

#include <gtest/gtest.h>

extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace {

using axrt::Value;

// A failed load is recorded as a test failure and answered with an empty LoadedBundle, so the
// failed result is not dereferenced and the test runs on.
axrt::LoadedBundle loadBrazent(axrt::Initialize when) {
    auto loaded = axrt::loadLinkedAccessibilityBundle("Brazent", &AXBundleLoad, when);
    EXPECT_TRUE(loaded.ok()) << loaded.error().description();
    return loaded.ok() ? *loaded : axrt::LoadedBundle{};
}

class BrazentBundleTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    const std::vector<axrt::PassReport> &reports() {
        return axrt::ValidationManager::sharedInstance().reports();
    }
};

TEST_F(BrazentBundleTest, ThePassInstallsBothCategoriesInOrderOnce) {
    loadBrazent(axrt::Initialize::Now);
    // Fatal on a wrong count, because the next check indexes the first report.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(
        reports()[0].text(),
        "pass \"AX Brazent\": override \"AX Brazent\", debug NO, checks YES over 2 categories, answer YES\n"
        "  installed JRXStockComplicationDataAccessibility on JRXStockComplicationData\n"
        "  installed JRXWeatherComplicationDataAccessibility on JRXWeatherComplicationData\n");
    // Asks the glue class by name for a second initialisation; the count must stay at one because
    // the bundle is set up as OncePerProcess.
    axrt::send(Value(axrt::AXSafeClassFromString("AXBrazentGlue")), "accessibilityInitializeBundle");
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(BrazentBundleTest, ArchivesCarryTheLabelAfterTheHostsFieldsAndAMissingOneAsNoObject) {
    loadBrazent(axrt::Initialize::Now);
    // The label key is printed first although the category writes it after the host's own fields,
    // so this text proves which keys and values are archived, not the order of writing.
    EXPECT_EQ(brazent::archiveRecord(axhosts::wrist::weatherComplication("21°", "Sunny, 21 degrees")),
              "archive JRXWeatherComplicationData {_WeatherAccessibilityLabel=Sunny, 21 degrees, "
              "conditionImageName=null, temperature=21°}\n");
    EXPECT_EQ(brazent::archiveRecord(axhosts::wrist::weatherComplication("21°", Value())),
              "archive JRXWeatherComplicationData {_WeatherAccessibilityLabel=null, conditionImageName=null, "
              "temperature=21°}\n");

    // Runs the stock category once with a spoken label on the price text and once with none; the
    // trace names the label of the failing round.
    for (Value label : {Value("Apple, 101 dollars 25"), Value()}) {
        SCOPED_TRACE(label.description());
        Value stock = axhosts::wrist::stockComplication("AAPL", label);
        auto encoded = axrt::encodedValue(stock);
        ASSERT_TRUE(encoded.ok()) << encoded.error().description();
        const platform::Value *written = encoded->find("_StockAccessibilityLabel");
        ASSERT_NE(written, nullptr); // written even when absent, as the null marker
        // One check covers both rounds: a present label must not be null, and a missing one must
        // be.
        EXPECT_EQ(written->isNull(), label.isNil());
        // A nil label has no string to dereference, so the text is compared only when there is
        // one.
        if (!label.isNil()) {
            EXPECT_EQ(written->textOr(), *label.string());
        }
        // The archive reads back as the host's class, with the key beside the host's own.
        auto back = axhosts::wrist::roundTrip(stock);
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(axrt::send(*back, "symbol").stringOr(), "AAPL");
    }
}

// Of the two categories only the stock one declares a method, priceText, so that is the one
// declaration a dropped member can make fail.
TEST_F(BrazentBundleTest, WithoutPriceTextThePassAnswersNoNamingItAndTheArchiveStillWrites) {
    axhosts::DropRound round;
    round.reset = [] {
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
    };
    round.load = [] { return loadBrazent(axrt::Initialize::Later); };
    // Lives outside the rounds and is only appended to, so the one-element comparison at the end
    // also shows that no round reported another failure.
    std::vector<std::string> failed;
    round.exercise = [&] {
        for (const axrt::FailedDeclaration &f :
             axrt::ValidationManager::sharedInstance().reports()[0].failures)
            failed.push_back(f.declaration);
        // The price text is still read by its variable; the archive is whole.
        auto back = axhosts::wrist::roundTrip(axhosts::wrist::stockComplication("AAPL", "Apple"));
        ASSERT_TRUE(back.ok()) << back.error().description();
    };
    // An empty list is the wanted answer from the helper; the failures the pass named are compared
    // separately below.
    EXPECT_EQ(axhosts::dropEachMember(round), std::vector<std::string>{});
    EXPECT_EQ(failed, std::vector<std::string>{"method -[JRXStockComplicationData priceText] \"@\""});
}

} // namespace
