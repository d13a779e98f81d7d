// A raw client for tests that must send exact bytes (fields in a chosen order, malformed requests):
// connects to 127.0.0.1:<port>, writes the bytes and reads until the server closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_http {

// The whole reply, or empty when no connection could be made.
std::string sendRaw(uint16_t port, std::string_view bytes);

} // namespace testing_http
