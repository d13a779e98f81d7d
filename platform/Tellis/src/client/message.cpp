/*
 * Supplies the default body of a message, which carries just its command number under "c", a
 * response handler that does nothing, and shared settings read afresh from the daemon's
 * preferences at each call.
 */
#include <Tellis/constants.h>
#include <Tellis/message.h>

#include <foundation/preferences.h>

namespace tellis {

using namespace platform;

Value TellisMessage::messageBody() const {
    return Value::dictionary({{"c", static_cast<int64_t>(command())}});
}

void TellisMessage::handleResponseDictionary(const Value &) {}

TellisServiceSettings &TellisServiceSettings::sharedInstance() {
    static TellisServiceSettings settings;
    return settings;
}

std::string TellisServiceSettings::lastTopic() const {
    auto topic = preferences::copyValue("LastTopic", kTellisDaemonDomain);
    return topic && topic->isText() && !topic->asText()->empty() ? *topic->asText()
                                                                 : std::string("com.corvane.private.tellis");
}

// A missing version and one that does not read as an integer both give 1.
int64_t TellisServiceSettings::protocolVersion() const {
    auto version = preferences::copyValue("ProtocolVersion", kTellisDaemonDomain);
    return version ? preferences::readInteger(*version).value_or(1) : 1;
}

} // namespace tellis
