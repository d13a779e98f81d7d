// The weather bundle: condition texts, the hourly dial's window and regions, the controller's
// cached dial regions, the ten-day rows, the city summary, weekday dictionaries, the complication
// label, and its host broken member by member.
#include "fixture.h"

namespace weather_tests {
namespace {

// Checks the weather categories from outside, by sending messages to a fixture host and reading
// back labels and regions. Every test but the last calls start() first: it loads the bundle,
// defines the host's classes from the registered categories and only then runs the pass, so the
// host built afterwards already has the categories. Tests steer the host by setting its instance
// variables directly, then send the message whose result they check. The last test does its own
// loading, since it repeats the whole sequence with members missing.
TEST_F(WeatherTest, TheWholeHostValidatesAndThePassInstallsInOrder) {
    EXPECT_EQ(start().text(),
              "pass \"AX WeatherBZN\": override \"AX WeatherBZN\", debug NO, checks YES over 4 categories, "
              "answer YES\n"
              "  installed WeatherCompanionCityControllerAccessibility on WeatherCompanionCityController\n"
              "  installed WeatherCompanionDataDelegateAccessibility on WeatherCompanionDataDelegate\n"
              "  installed CityBZNAccessibility on City\n"
              "  installed HourlyWeatherViewAccessibility on HourlyWeatherView\n");
}

TEST_F(WeatherTest, ConditionCodesReadTheirTableKeysAndUnknownCodesNothing) {
    start();
    // Covers both ends of the run 44 to 47 and the lone code 3200, whose text is a real table
    // entry and not a fallback for codes without one.
    const std::pair<unsigned, const char *> cases[] = {{11, "Showers"},
                                                       {12, "Rain"},
                                                       {44, "Not available"},
                                                       {45, "Scattered showers"},
                                                       {46, "Scattered snow showers"},
                                                       {47, "Isolated thundershowers"},
                                                       {3200, "Unknown conditions"}};
    for (const auto &[code, text] : cases)
        EXPECT_EQ(AccessibilityWeatherDescriptionForConditionCode(code).stringOr(), text) << code;
    // Two codes may share one text: 45 must read exactly as 39 does.
    EXPECT_EQ(AccessibilityWeatherDescriptionForConditionCode(45).stringOr(),
              AccessibilityWeatherDescriptionForConditionCode(39).stringOr());
    // 48 lies just past the run tested above and 3199 just below 3200, so a range check that is
    // off by one shows here.
    for (unsigned none : {48u, 3199u})
        EXPECT_TRUE(AccessibilityWeatherDescriptionForConditionCode(none).isNil()) << none;
}

TEST_F(WeatherTest, TheDialStartsAtTheHourUntilAQuarterPastAndReadsForecastsAroundMidnight) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    struct Case {
        int timeDigit, firstHour;
        const char *firstOuter; // the first outer position's hour
    };
    // The time is hour times 100 plus minute. 1415 still starts at 14, while 1416 moves on to 15.
    // At 2330 the start moves from 23 to midnight, whether the forecasts begin at 23, where the
    // first is passed over, or already at 0.
    for (const Case &c : {Case{1415, 14, "2:00 PM"}, Case{1416, 14, "3:00 PM"}, Case{2330, 23, "12:00 AM"},
                          Case{2330, 0, "12:00 AM"}}) {
        // Two cases share the time 2330, so the first hour is added to tell them apart in a
        // failure: 233023 and 233000.
        SCOPED_TRACE(c.timeDigit * 100 + c.firstHour);
        auto labels = dialLabels(host, 0, c.timeDigit, axhosts::wrist::hourlyForecasts(c.firstHour, 13));
        // Stops the test here if the count is wrong, since the next line reads index 1.
        ASSERT_EQ(labels.size(), 12u); // the centre and 11 outer positions
        EXPECT_EQ(labels[1], std::string(c.firstOuter) + ", Sunny");
    }
}

TEST_F(WeatherTest, ALaterFirstForecastLeavesEmptyPositionsAndTooFewForecastsNoRegions) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    // At 14:00 the outer positions stand for 14, 15, 16 and so on. Forecasts from 16 leave the
    // first two empty, and nine of them fill positions 3 to 11, the last being hour 24, read as
    // 12:00 AM.
    auto labels = dialLabels(host, 1, 1400, axhosts::wrist::hourlyForecasts(16, 9));
    ASSERT_EQ(labels.size(), 12u);
    EXPECT_EQ(labels[0], "Temperatures in Fahrenheit");
    EXPECT_EQ(labels[1], "");
    EXPECT_EQ(labels[2], "");
    EXPECT_EQ(labels[3], "4:00 PM, 68 degrees Fahrenheit");
    EXPECT_EQ(labels[11], "12:00 AM, 73 degrees Fahrenheit");
    // One forecast short of the dial, and a type with no operations: no regions.
    EXPECT_TRUE(dialLabels(host, 0, 1400, axhosts::wrist::hourlyForecasts(16, 8)).empty());
    // Thirteen forecasts from the current hour are more than enough, so only the type can be the
    // reason for the empty result.
    EXPECT_TRUE(dialLabels(host, 7, 1400, axhosts::wrist::hourlyForecasts(14, 13)).empty());
}

TEST_F(WeatherTest, EventsAreSkippedWhileForecastsRemainAndRegionsAreTwiceTheFrames) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    // Twelve forecasts from 14 are one more than the 11 outer positions need. The event goes in at
    // index 2, between the entries for 15 and 16.
    auto forecasts = axhosts::wrist::hourlyForecasts(14, 12);
    forecasts.insert(forecasts.begin() + 2,
                     axhosts::wrist::hourlyForecast("15:40", 3200, 0, "0", 1)); // sunset
    axhosts::wrist::setWantsCelsius(true);
    auto labels = dialLabels(host, 2, 1400, forecasts);
    ASSERT_EQ(labels.size(), 12u);
    EXPECT_EQ(labels[0], "Chance of rain");
    EXPECT_EQ(labels[2], "3:00 PM, 10%");
    EXPECT_EQ(labels[3], "4:00 PM, 20%"); // the event's place is the next forecast's
    forecasts.pop_back();
    forecasts.pop_back();
    EXPECT_TRUE(
        dialLabels(host, 2, 1400, forecasts).empty()); // 11 forecasts and the event: the skip needs one more

    // Called for its side effect of setting the time and forecasts on the city; the labels are
    // dropped and the image is fetched again below to look at its frames.
    dialLabels(host, 0, 1400, axhosts::wrist::hourlyForecasts(14, 12));
    Value image = axrt::send(host.city, "_wc_hourlyForecastImageOfType:forCity:", 0, host.controller);
    auto *regions = axrt::send(image, "accessibilityElements").array();
    ASSERT_NE(regions, nullptr);
    // The centre comes first. A 40 by 40 frame at (60, 60), doubled around its centre, gives these
    // numbers.
    EXPECT_EQ(axrt::safeValueForKey(regions->items[0], "frame").rect(), axrt::Rect::make(40, 40, 80, 80));
    EXPECT_EQ(axrt::safeValueForKey(regions->items[1], "frame").rect(), axrt::Rect::make(80, 0, 40, 40));
    // A region keeps its text under the "label" key and answers nothing as its own accessibility
    // label, which is why dialLabels reads the key.
    EXPECT_EQ(label(regions->items[0]), "");
    EXPECT_EQ(axrt::safeValueForKey(regions->items[0], "label").stringOr(), "Now 21°");
}

TEST_F(WeatherTest, TheDialGetsTheCachedRegionsOfItsTypeUntilTheControllerHasANewCache) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    // Builds a full cache, one dial image per type, from the city itself. The time is set to the
    // full hour of the first forecast (9 gives 900), so no position is empty or passed over and 11
    // forecasts are just enough.
    auto images = [&](int firstHour) {
        std::vector<std::pair<Value, Value>> entries;
        for (int type : {0, 1, 2}) {
            host.city.objectPointer()->setIvar("_timeDigit", firstHour * 100);
            host.city.objectPointer()->setIvar(
                "_hourlyForecasts", Value::arrayOf(axhosts::wrist::hourlyForecasts(firstHour, 11)));
            // The order must match forecastTypeKey, as the type number is the index.
            const char *keys[] = {"ForecastTypeCondition", "ForecastTypeTemperature",
                                  "ForecastTypePrecipitation"};
            entries.push_back(
                {Value(keys[type]),
                 axrt::send(host.city, "_wc_hourlyForecastImageOfType:forCity:", type, host.controller)});
        }
        return Value::dictionaryOf(entries);
    };
    auto firstOuter = [&] {
        auto *regions =
            axrt::send(axrt::send(host.controller, "hourlyDial"), "accessibilityImageRegions").array();
        // Index 0 is the centre, so at least two regions are needed; a missing or shorter list
        // reads as "none".
        return regions && regions->items.size() > 1
                   ? plainSpaces(axrt::safeValueForKey(regions->items[1], "label").stringOr())
                   : std::string("none");
    };
    host.controller.objectPointer()->setIvar("_tenHourForecastCache", images(9));
    // The type is set on the controller as well as passed in the message, so the two agree
    // whichever one is read.
    host.controller.objectPointer()->setIvar("_forecastType", 0);
    axrt::send(host.controller, "updateHourlyDialWithForecastType:", 0);
    EXPECT_EQ(firstOuter(), "9:00 AM, Sunny");
    // What is spoken are the regions, so the dial must not be an element of its own.
    EXPECT_FALSE(axrt::send(axrt::send(host.controller, "hourlyDial"), "isAccessibilityElement").boolValue());
    // Same type but a new cache: regions remembered by type alone would still say 9:00 AM here.
    host.controller.objectPointer()->setIvar("_tenHourForecastCache", images(15));
    axrt::send(host.controller, "updateHourlyDialWithForecastType:", 0);
    EXPECT_EQ(firstOuter(), "3:00 PM, Sunny");
    // Type 5 has no cache key, and the regions left from type 0 must go instead of staying on the
    // dial.
    host.controller.objectPointer()->setIvar("_forecastType", 5);
    axrt::send(host.controller, "updateHourlyDialWithForecastType:", 5);
    EXPECT_EQ(firstOuter(), "none");
}

TEST_F(WeatherTest, TenDayRowsSpeakTheFullWeekdayTheHighTheLowAndTheCondition) {
    start();
    // Three rows, one fewer than the dictionaries set below.
    auto host = axhosts::wrist::buildWeatherHost(3);
    auto day = [](const char *name, const char *high, const char *low, Value condition) {
        return Value::dictionaryOf({{Value("dayOfWeekName"), Value(name)},
                                    {Value("forecastHigh"), Value(high)},
                                    {Value("forecastLow"), Value(low)},
                                    {Value("accessibilityForecastConditionDescription"), condition}});
    };
    // Four dictionaries for three rows: the last one is left alone.
    axrt::send(host.controller, "setForcastDictionariesCache:",
               Value::arrayOf({day("MON", "25°", "12°", "Sunny"), day("tue", "19°", "9°", Value()),
                               day("Someday", "1°", "0°", "Rain"), day("Wed", "2°", "1°", "Rain")}));
    Value table = axrt::send(host.controller, "tenDayForecastTable");
    Value row0 = axrt::send(table, "rowControllerAtIndex:", 0),
          row2 = axrt::send(table, "rowControllerAtIndex:", 2);
    EXPECT_EQ(label(axrt::send(row0, "name")), "Monday");
    EXPECT_EQ(label(axrt::send(row0, "high")), "High 25°");
    EXPECT_EQ(label(axrt::send(row0, "low")), "Low 12°");
    EXPECT_EQ(label(axrt::send(row0, "icon")), "Sunny");
    EXPECT_TRUE(axrt::send(axrt::send(row0, "icon"), "isAccessibilityElement").boolValue());
    EXPECT_EQ(label(axrt::send(axrt::send(table, "rowControllerAtIndex:", 1), "name")), "Tuesday");
    EXPECT_EQ(label(axrt::send(row2, "name")), "Someday");
}

TEST_F(WeatherTest, TheSummaryLabelsTheControllerInTheUnitTheUserWants) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    axrt::send(host.controller, "_accessibilityLoadAccessibilityInformation");
    // The host's numbers are Celsius: 21 becomes 69.8 and is spoken as 70.
    EXPECT_EQ(label(host.controller),
              "Cupertino, 70 degrees Fahrenheit, Sunny, High 77 degrees Fahrenheit, Low 54 "
              "degrees Fahrenheit");
    axhosts::wrist::setWantsCelsius(true);
    // Without day forecasts the high and low parts drop out of the label altogether, leaving no
    // empty text or stray comma. The information is loaded again because the label is built by
    // that message.
    host.city.objectPointer()->setIvar("_dayForecasts", Value::arrayOf({}));
    axrt::send(host.controller, "_accessibilityLoadAccessibilityInformation");
    EXPECT_EQ(label(host.controller), "Cupertino, 21 degrees Celsius, Sunny");
    // A city index past the cities labels nothing.
    auto other = axhosts::wrist::buildWeatherHost();
    // Uses a fresh host, since the first controller already carries a label that would hide the
    // result.
    other.controller.objectPointer()->setIvar("_cityIndex", 1);
    axrt::send(other.controller, "_accessibilityLoadAccessibilityInformation");
    EXPECT_EQ(label(other.controller), "");
}

TEST_F(WeatherTest, WeekdayDictionariesGainTheConditionTextOrLoseTheKey) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    Value stale = Value("stale");
    // Sets what the host's own method will answer: three dictionaries, the second already holding
    // a text under the key the category writes.
    host.city.objectPointer()->setIvar(
        "__wc_weekdayForecastDictionariesFromForecasts",
        Value::arrayOf({Value::dictionaryOf({{Value("dayOfWeekName"), Value("Mon")}}),
                        Value::dictionaryOf({{Value("accessibilityForecastConditionDescription"), stale}}),
                        Value::dictionaryOf({})}));
    // Code 12 has a text and 48 has none. With two forecasts for three dictionaries, the answer is
    // expected to hold two.
    Value forecasts = Value::arrayOf(
        {axhosts::wrist::dayForecast("1", "0", 12), axhosts::wrist::dayForecast("1", "0", 48)});
    Value answer = axrt::send(
        host.city,
        "_wc_weekdayForecastDictionariesFromForecasts:temperatureDataIsInCelsius:targetDeviceType:",
        forecasts, true, 1);
    ASSERT_EQ(answer.array()->items.size(), 2u);
    const Value *first =
        answer.array()->items[0].dictionary()->find(Value("accessibilityForecastConditionDescription"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stringOr(), "Sunny"); // the city's own code, not the forecast's 12
    // The stale text must be removed, not kept, so that a day never speaks a condition left from
    // earlier.
    EXPECT_EQ(answer.array()->items[1].dictionary()->find(Value("accessibilityForecastConditionDescription")),
              nullptr);
}

TEST_F(WeatherTest, TheDelegatesLabelGoesToItsComplication) {
    start();
    auto host = axhosts::wrist::buildWeatherHost();
    axrt::send(host.delegate, "setAccessibilityLabel:", "Cupertino, 21 degrees");
    EXPECT_EQ(label(host.complication), "Cupertino, 21 degrees");
    // The delegate's own label stays empty: the text is passed on to the complication, not stored
    // in both.
    EXPECT_EQ(label(host.delegate), "");
}

TEST_F(WeatherTest, EachDroppedMemberGivesNoNamingItAndTheScreensStillAnswer) {
    axhosts::DropRound round;
    // Describes one round to dropEachMember: how to clear state, load the bundle, complete the
    // host and use it.
    round.reset = [] {
        // Both the runtime and the Panelry driver are cleared, so nothing from one round's host
        // reaches the next.
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
    };
    // loadWeather leaves the pass for later, which leaves room to define the host with a member
    // missing before validation runs.
    round.load = [] { return loadWeather(); };
    round.superclasses = axhosts::wrist::weatherBases();
    round.extras = [](axrt::Runtime &r) { axhosts::wrist::addWeatherMembers(r); };
    round.exercise = [] {
        auto host = axhosts::wrist::buildWeatherHost();
        // At 14:00 with twelve forecasts from 14 the dial has all it needs, so the full path
        // through the regions is taken.
        host.city.objectPointer()->setIvar("_timeDigit", 1400);
        host.city.objectPointer()->setIvar("_hourlyForecasts",
                                           Value::arrayOf(axhosts::wrist::hourlyForecasts(14, 12)));
        // Each type has its own safe block, so that trouble with one type does not keep the others
        // from being tried.
        for (int type : {0, 1, 2})
            axrt::AXPerformSafeBlock([&] {
                axrt::send(host.city, "_wc_hourlyForecastImageOfType:forCity:", type, host.controller);
            });
        axrt::send(host.controller, "_accessibilityLoadAccessibilityInformation");
        axrt::send(host.delegate, "setAccessibilityLabel:", "x");
    };
    // Comparing with an empty list, not just asking whether it is empty, makes a failure print the
    // entries that came back.
    EXPECT_EQ(axhosts::dropEachMember(round), std::vector<std::string>{});
}

} // namespace
} // namespace weather_tests
