// The two token requests of the messaging service's protocol: upload (command 150: "mS" signature,
// "mL" length; answered "mA", "mR", "mU") and download (command 151: "mO" owner, "mS"; answered
// "mA", "mU").
//
// Invariants: a new request carries the settings' last topic and asks for a response; an absent
// request property is left out of the body with a warning; a copy carries everything; descriptions
// never show the token.
#pragma once

#include <Tellis/message.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqkagent {

class GVRQuilletRequestBlocvaultToken : public tellis::TellisMessage {
public:
    std::optional<platform::Data> signature;
    std::optional<std::string> responseAuthToken;
    std::optional<std::string> responseRequestorID;

    virtual std::vector<std::string> requiredKeys() const = 0;
    // "<name signature=<N bytes> ...>" with the token as "<redacted>".
    virtual std::string description() const = 0;

protected:
    GVRQuilletRequestBlocvaultToken();
    GVRQuilletRequestBlocvaultToken(const GVRQuilletRequestBlocvaultToken &) = default;
    void addSignature(platform::Value &body) const;
    void takeCommonResponse(const platform::Value &response);
};

class GVRQuilletRequestBlocvaultUploadToken : public GVRQuilletRequestBlocvaultToken {
public:
    GVRQuilletRequestBlocvaultUploadToken() = default;
    std::optional<uint64_t> length;
    std::optional<std::string> responseRequestURL;

    uint32_t command() const override { return 150; }
    uint32_t responseCommand() const override { return 150; }
    std::vector<std::string> requiredKeys() const override { return {"mS", "mL"}; }
    platform::Value messageBody() const override;
    void handleResponseDictionary(const platform::Value &response) override;
    std::unique_ptr<tellis::TellisMessage> copy() const override;
    std::string description() const override;
};

class GVRQuilletRequestBlocvaultDownloadToken : public GVRQuilletRequestBlocvaultToken {
public:
    GVRQuilletRequestBlocvaultDownloadToken() = default;
    std::optional<std::string> owner;

    uint32_t command() const override { return 151; }
    uint32_t responseCommand() const override { return 151; }
    std::vector<std::string> requiredKeys() const override { return {"mO", "mS"}; }
    platform::Value messageBody() const override;
    void handleResponseDictionary(const platform::Value &response) override;
    std::unique_ptr<tellis::TellisMessage> copy() const override;
    std::string description() const override;
};

} // namespace zqkagent
