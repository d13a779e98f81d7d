// HTTP authentication challenges of run-loop connections: a 401 reply that asks for Basic
// authentication is offered to the delegate as a challenge before anything of it is delivered.
//
// Invariants: use-credential sends the request again with the credential's user and password
// (over https, or plain http to loopback only, as every request); after two refused credentials, or
// for continue-without, the 401 reply is delivered as the reply; cancel ends the connection with -999.
#pragma once

namespace platform::net {

inline constexpr const char *kURLAuthenticationMethodHTTPBasic = "QOBURLAuthenticationMethodHTTPBasic";
// Credentials offered for one request before its 401 reply is delivered as is.
inline constexpr int kMaximumBasicCredentialAttempts = 2;

} // namespace platform::net
