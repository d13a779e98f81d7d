// The filer token the portal issues for one form response's archive upload.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *PLRFilerErrorDomain = "PLRFilerErrorDomain";

class PLRFilerToken {
public:
    PLRFilerToken(int64_t formResponseID, std::string token, int64_t dsid)
        : formResponseID_(formResponseID), token_(std::move(token)), dsid_(dsid) {}

    // The form response the token was asked for ("Form_Response_ID").
    int64_t formResponseID() const { return formResponseID_; }
    // Sent as "Auth_Token"; never logged.
    const std::string &token() const { return token_; }
    // Sent as "DS_Person_ID"; 0 when the reply had none.
    int64_t dsid() const { return dsid_; }

private:
    int64_t formResponseID_;
    std::string token_;
    int64_t dsid_;
};
