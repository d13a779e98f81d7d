/*
 * Builds the two replies the request handlers give: success, marked by a DATA argument without a
 * value, and failure, carrying the error under the ERROR tag.
 */
#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>

namespace flc {

std::shared_ptr<fl::FLReply> successReply() {
    auto reply = std::make_shared<fl::FLReply>();
    fl::FLArgument marker;
    marker.setTag(fl::DATA);
    reply->addArgument(marker);
    return reply;
}

std::shared_ptr<fl::FLReply> errorReply(const platform::Error &error) {
    auto reply = std::make_shared<fl::FLReply>();
    reply->addArgument(fl::argumentWithErrorValue(error, fl::ERROR));
    return reply;
}

} // namespace flc
