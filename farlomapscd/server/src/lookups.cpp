// PLACE_DATA_MUID_LOOKUP and FETCH_CURRENT_COUNTRY_CODE: one reply each, from the map-data
// framework's services.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/lookups.h>

namespace flc {

// Looks the identifiers up asynchronously and answers from the completion. An absent list is
// submitted as an empty one, and traits are passed only when the message carries their data.
void FLCServer::placeDataLookup(const fl::MessagePtr &message) {
    const fl::FLArgument *identifiers = message->argumentForTag(fl::MUIDs);
    std::vector<uint64_t> muids =
        identifiers ? identifiers->unsignedIntListValues() : std::vector<uint64_t>{};
    std::optional<SKVMapServiceTraits> traits;
    if (const fl::FLArgument *given = message->argumentForTag(fl::TRAITS); given && given->dataValue())
        traits = SKVMapServiceTraits::initWithData(
            platform::Data(given->dataValue()->begin(), given->dataValue()->end()));
    // The lookup may finish after the server is gone. The closure keeps the message but not the
    // server, and then sends nothing.
    std::weak_ptr<FLCServer> weak = weak_from_this();
    SKVMapService::sharedService()
        .ticketForMUIDs(std::move(muids), true, std::move(traits))
        .submit([weak, message](std::vector<SKVMapItemStorage> items, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self)
                return;
            // An error takes precedence: any items that came with it are not sent.
            if (error) {
                self->reply(message, errorReply(*error));
                return;
            }
            fl::FLArgument places;
            places.setTag(fl::DATA);
            // Items that serialize to nothing are left out, so the answer cannot be matched to the
            // request by position: three items of which the second is empty give a list of two.
            for (const auto &item : items)
                if (auto bytes = item.data(); !bytes.empty())
                    places.addDataListValue(fl::Bytes(bytes.begin(), bytes.end()));
            auto answer = std::make_shared<fl::FLReply>();
            answer->addArgument(places);
            self->reply(message, answer);
        });
}

// Asks for a refresh first and replies from its completion, so the wrist waits for the update
// instead of getting the code known before it.
void FLCServer::fetchCurrentCountryCode(const fl::MessagePtr &message) {
    std::weak_ptr<FLCServer> weak = weak_from_this();
    SKVCountryConfiguration::sharedConfiguration().updateCountryConfiguration([weak, message](bool updated) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!updated) {
            self->reply(message, errorReply(platform::Error(kFLCServerErrorDomain, kCountryUpdateFailed)));
            return;
        }
        fl::FLArgument code;
        code.setTag(fl::DATA);
        // Read only once the update has succeeded; a failed one was answered above with
        // kCountryUpdateFailed, not with an earlier code.
        code.setStringValue(SKVCountryConfiguration::sharedConfiguration().countryCode());
        auto answer = std::make_shared<fl::FLReply>();
        answer->addArgument(code);
        self->reply(message, answer);
    });
}

} // namespace flc
