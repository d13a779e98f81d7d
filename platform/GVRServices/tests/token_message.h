// A token request as the transfer agent makes them, for tests that need a token of the stand-in.
#pragma once

#include <Tellis/message.h>

#include <foundation/value.h>

#include <optional>

namespace gvrtest {

// A message with a fixed command and extra body keys that keeps the response it is handed, so that
// a test can read it afterwards.
class TokenMessage : public tellis::TellisMessage {
public:
    TokenMessage(uint32_t command, platform::Value keys) : command_(command), keys_(std::move(keys)) {
        setTopic("com.test.topic");
        setWantsResponse(true);
    }
    uint32_t command() const override { return command_; }
    uint32_t responseCommand() const override { return command_; }
    platform::Value messageBody() const override {
        platform::Value body = TellisMessage::messageBody();
        // The keys must be a dictionary, as the pointer is used unchecked. They are set after the
        // base class's, so one of the same name replaces it.
        for (const auto &[key, value] : *keys_.asDictionary())
            body.set(key, value);
        return body;
    }
    void handleResponseDictionary(const platform::Value &response) override { response_ = response; }
    std::unique_ptr<TellisMessage> copy() const override { return std::make_unique<TokenMessage>(*this); }
    const std::optional<platform::Value> &response() const { return response_; }

private:
    uint32_t command_;
    platform::Value keys_;
    // Empty until a response is handed over; delivery does that for an answer with code 0 and no
    // error. copy() takes it along.
    std::optional<platform::Value> response_;
};

} // namespace gvrtest
