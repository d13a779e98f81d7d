// Messages of the messaging service's own protocol (carried by the message-delivery framework): a
// command, a topic, whether a response is wanted and a body dictionary; and the service settings that
// supply the default topic and the protocol version.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tellis {

class TellisMessage {
public:
    TellisMessage() = default;
    virtual ~TellisMessage() = default;

    virtual uint32_t command() const { return 0; }
    virtual uint32_t responseCommand() const { return 0; }
    const std::string &topic() const { return topic_; }
    void setTopic(std::string topic) { topic_ = std::move(topic); }
    bool wantsResponse() const { return wantsResponse_; }
    void setWantsResponse(bool wants) { wantsResponse_ = wants; }

    // The base body: {"c": command}; subclasses add their keys.
    virtual platform::Value messageBody() const;
    // Takes the keys of a response; the base takes nothing.
    virtual void handleResponseDictionary(const platform::Value &response);
    virtual std::unique_ptr<TellisMessage> copy() const {
        return std::unique_ptr<TellisMessage>(new TellisMessage(*this));
    }

protected:
    TellisMessage(const TellisMessage &) = default;
    TellisMessage &operator=(const TellisMessage &) = default;

private:
    std::string topic_;
    bool wantsResponse_ = false;
};

class TellisServiceSettings {
public:
    static TellisServiceSettings &sharedInstance();
    // The preference "LastTopic" of the daemon's domain, by default "com.corvane.private.tellis".
    std::string lastTopic() const;
    // The preference "ProtocolVersion" of the daemon's domain, by default 1.
    int64_t protocolVersion() const;
};

} // namespace tellis
