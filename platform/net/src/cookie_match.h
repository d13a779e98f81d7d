// RFC 6265 domain- and path-matching, shared by the parser and the store.
#pragma once

#include <string_view>

namespace platform::net {

bool domainMatches(std::string_view host, std::string_view domain);
bool pathMatches(std::string_view requestPath, std::string_view cookiePath);

} // namespace platform::net
