/*
 * Round-trips a stored place through its bytes and checks the URLs built from it, then the inputs
 * that must give none.
 */
#include <maps/map_item.h>

#include <gtest/gtest.h>

namespace {

TEST(MapItems, StorageOrTheCurrentLocationMakeTheDirectionsURLOfTheirMode) {
    SKVMapItemStorage stored;
    stored.name = "Gate";
    stored.latitude = 52.5;
    stored.longitude = 13.25;
    auto destination = maps::mapItemFromStorage(stored.data());
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->place->name, "Gate");
    // The current location stands as text, while the stored 52.5 and 13.25 are padded to six
    // decimals.
    EXPECT_EQ(
        maps::directionsURL({maps::mapItemForCurrentLocation(), *destination}, maps::DirectionsMode::Walking),
        "maps:?saddr=Current%20Location&daddr=52.500000,13.250000&dirflg=w");
    EXPECT_EQ(maps::directionsURL({*destination, *destination}, maps::DirectionsMode::Driving),
              "maps:?saddr=52.500000,13.250000&daddr=52.500000,13.250000&dirflg=d");
    EXPECT_FALSE(maps::directionsURL({*destination}, maps::DirectionsMode::Driving));
    // The same place, now marked as a placeholder, is refused despite its valid coordinates.
    stored.placeholder = true;
    EXPECT_FALSE(maps::mapItemFromStorage(stored.data()));
    EXPECT_FALSE(maps::mapItemFromStorage(platform::Data{'x'}));
}

} // namespace
