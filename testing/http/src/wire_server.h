// httplib servers that read their connections themselves, so the kit sees each request's header
// block as it came over the wire: httplib's own parser keeps header names sorted, and the order a
// client sends its fields in is part of what some peers check.
//
// Invariants: one request per connection; while its handler runs, wireHead() on that thread gives
// the request's bytes up to and including the blank line that ends its header block (cut at
// kWireHeadLimit). A TLS server's head is the decrypted text.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace testing_http::detail {

inline constexpr size_t kWireHeadLimit = 64 * 1024;

std::unique_ptr<httplib::Server> makeWireServer();
std::unique_ptr<httplib::Server> makeWireTLSServer(X509 *certificate, EVP_PKEY *key);

// The current request's header block on the handler's thread; empty outside a handler.
const std::string &wireHead();

} // namespace testing_http::detail
