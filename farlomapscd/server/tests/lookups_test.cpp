// Place records by identifier and the country code, from the map-data store.
#include "fixture.h"

#include <Skorvath/lookups.h>
#include <Skorvath/resource_folders.h>

namespace flc_test {
namespace {

// Writes a small map-data store to disk, then asks the server from the wrist for places and for
// the country code. The fixture stores one place before the server starts, and each test adds what
// else it needs or switches the lookup controls to failure. Successful results come back in the
// reply's data argument, failures in its error argument.
class LookupsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        SKVMapItemStorage item;
        item.name = "Gate";
        item.latitude = 52.5;
        item.longitude = 13.4;
        item.muid = 11;
        // A place is found by its file name, so the file is named after the identifier, 11, that
        // the item also carries.
        ASSERT_TRUE(platform::files::createFolder(SKVResourceCachesDirectory() + "/Places", true).ok());
        ASSERT_TRUE(
            platform::files::writeAtomically(SKVResourceCachesDirectory() + "/Places/11.plist", item.data())
                .ok());
        startServer();
    }
    Answer lookUp(std::vector<uint64_t> muids, std::optional<SKVMapServiceTraits> traits = std::nullopt) {
        fl::FLArgument identifiers;
        identifiers.setTag(fl::MUIDs);
        identifiers.setUnsignedIntListValues(muids.data(), muids.size());
        std::vector<fl::FLArgument> arguments{identifiers};
        // Without traits the argument is left out altogether, not sent empty.
        if (traits) {
            fl::FLArgument encoded;
            encoded.setTag(fl::TRAITS);
            auto bytes = traits->data();
            encoded.setDataValue(fl::Bytes(bytes.begin(), bytes.end()));
            arguments.push_back(encoded);
        }
        return ask(message(fl::PLACE_DATA_MUID_LOOKUP, arguments));
    }
};

TEST_F(LookupsTest, APlaceLookupAnswersTheFoundPlacesInOrderOrTheServicesError) {
    SKVMapServiceTraits traits;
    traits.locale = "de_DE";
    // Nothing is stored for 99, so the reply holds one place instead of two, with no gap or error
    // for the missing one.
    Answer found = lookUp({99, 11}, traits);
    ASSERT_TRUE(found.reply);
    const auto &places = found.reply->argumentForTag(fl::DATA)->dataListValues();
    ASSERT_EQ(places.size(), 1u);
    auto place = SKVMapItemStorage::initWithData(platform::Data(places[0].begin(), places[0].end()));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name, "Gate");
    auto records = skorvath_controls::lookupRecords();
    // Both identifiers travel in one lookup, in the order asked, including the one that is not
    // found.
    EXPECT_EQ(records.tickets, (std::vector<std::vector<uint64_t>>{{99, 11}}));
    EXPECT_EQ(records.traitsLocales, (std::vector<std::string>{"de_DE"}));
    Answer none = lookUp({});
    ASSERT_TRUE(none.reply);
    // An empty request is still answered, with the data argument present and its list empty.
    EXPECT_TRUE(none.reply->argumentForTag(fl::DATA)->dataListValues().empty());
    skorvath_controls::setPlaceLookupError(platform::Error("SKVErrorDomain", -8));
    // Place 11 is still in the store, so only the service's error can explain the failure. It
    // arrives inside a normal reply, not as a failed send.
    Answer failed = lookUp({11});
    ASSERT_TRUE(failed.reply);
    EXPECT_EQ(replyError(*failed.reply), platform::Error("SKVErrorDomain", -8));
}

TEST_F(LookupsTest, TheCountryCodeIsAnsweredOnceTheConfigurationUpdated) {
    auto country = platform::plist::write(platform::Value::dictionary({{"countryCode", "DE"}}),
                                          platform::plist::Format::Binary);
    ASSERT_TRUE(
        platform::files::writeAtomically(SKVResourceCachesDirectory() + "/Country.plist", *country).ok());
    Answer code = ask(message(fl::FETCH_CURRENT_COUNTRY_CODE));
    ASSERT_TRUE(code.reply);
    EXPECT_EQ(code.reply->argumentForTag(fl::DATA)->stringValue(), "DE");
    // The country file still says DE; a failed update must give an error and not the stored code.
    skorvath_controls::setCountryUpdateFails(true);
    Answer failed = ask(message(fl::FETCH_CURRENT_COUNTRY_CODE));
    ASSERT_TRUE(failed.reply);
    // Here the error is the server's own, whereas a failed place lookup passes on the service's
    // error unchanged.
    EXPECT_EQ(replyError(*failed.reply),
              platform::Error(flc::kFLCServerErrorDomain, flc::kCountryUpdateFailed));
}

} // namespace
} // namespace flc_test
