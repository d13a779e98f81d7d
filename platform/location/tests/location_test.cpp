/*
 * Checks that a location keeps its record and describes it with signs and fixed decimals, with an
 * unset speed and course printed as 0.00.
 */
#include <location/location.h>

#include <gtest/gtest.h>

namespace {

TEST(Location, KeepsItsRecordAndDescribesItsPosition) {
    location::LocationRecord record;
    record.latitude = 52.5;
    record.longitude = -13.25;
    record.horizontalAccuracy = 5;
    const location::Location place(record);
    EXPECT_EQ(place.record(), record);
    EXPECT_EQ(place.description(), "<+52.50000000,-13.25000000> +/- 5.00m (speed 0.00 mps / course 0.00)");
    EXPECT_EQ(location::Location().record(), location::LocationRecord{});
}

} // namespace
