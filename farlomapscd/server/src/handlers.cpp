// The handlers that answer at once from the phone's own state: PING and FETCH_RESOURCE.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>

namespace flc {

void FLCServer::ping(const fl::MessagePtr &message) {
    const fl::FLArgument *require = message->argumentForTag(fl::PING_REQUIRE_MAPS_RUNNING);
    const bool mapsMustRun = require && require->boolValue();
    if (mapsMustRun && !(options_.mapsApplicationRunning && options_.mapsApplicationRunning()))
        reply(message, errorReply(serverError(kUnusableRequest)));
    else
        reply(message, successReply());
}

void FLCServer::fetchResource(const fl::MessagePtr &message) {
    const fl::FLArgument *name = message->argumentForTag(fl::RESOURCE_NAME);
    const fl::FLArgument *regional = message->argumentForTag(fl::RESOURCE_IS_REGIONAL);
    auto bytes = readResource(options_.resources, name && name->stringValue() ? *name->stringValue() : "",
                              regional && regional->boolValue());
    if (!bytes.ok()) {
        reply(message, errorReply(bytes.error()));
        return;
    }
    auto answer = std::make_shared<fl::FLReply>();
    fl::FLArgument contents;
    contents.setTag(fl::DATA);
    contents.setDataValue(fl::Bytes(bytes->begin(), bytes->end()));
    answer->addArgument(contents, fl::BZIP2);
    reply(message, answer);
}

} // namespace flc
