// The handlers that answer at once from the phone's own state: PING, OPEN_URL and FETCH_RESOURCE.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/log.h>

#include <algorithm>
#include <cctype>

namespace flc {

// Answers success unless the wrist requires the maps application to run and it does not. An absent
// flag counts as false; with the flag set, a missing `mapsApplicationRunning` callback counts as
// not running.
void FLCServer::ping(const fl::MessagePtr &message) {
    const fl::FLArgument *require = message->argumentForTag(fl::PING_REQUIRE_MAPS_RUNNING);
    const bool mapsMustRun = require && require->boolValue();
    if (mapsMustRun && !(options_.mapsApplicationRunning && options_.mapsApplicationRunning()))
        reply(message, errorReply(serverError(kUnusableRequest)));
    else
        reply(message, successReply());
}

namespace {

// The wrist may have the phone open web pages and maps locations only: any other scheme could
// start whatever application claims it, without the user at the phone.
bool isOpenableURL(const std::string &url) {
    // Takes the text before the first colon as the scheme: "MAPS:q" gives "maps" and passes, while
    // "maps" without a colon and ":q" with an empty scheme are refused.
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string scheme = url.substr(0, colon);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https" || scheme == "maps";
}

} // namespace

// A missing or non-string argument becomes an empty string, which has no colon and is refused. A
// refused scheme and a failed open give the wrist the same error; only the log tells them apart.
void FLCServer::openURL(const fl::MessagePtr &message) {
    const fl::FLArgument *argument = message->argumentForTag(fl::URL);
    const std::string url = argument && argument->stringValue() ? *argument->stringValue() : std::string();
    if (!isOpenableURL(url)) {
        // Logs only the part before the first colon, keeping the rest of the address out of the
        // log; text without a colon is logged whole.
        SKVLog(kServerLogCategory, platform::log::Level::Error,
               "Refusing to open URL with scheme not allowed: %@", url.substr(0, url.find(':')));
        reply(message, errorReply(serverError(kURLNotOpened)));
        return;
    }
    const bool opened = options_.openURL && options_.openURL(url);
    reply(message, opened ? successReply() : errorReply(serverError(kURLNotOpened)));
}

// Reads the named resource and sends it as one BZIP2-marked data argument. A missing name is
// looked up as an empty one, and a read error is passed to the wrist as it is.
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
