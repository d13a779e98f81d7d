// One way to report misuse of the store by code: the invalid-argument exception.
#pragma once

#include <foundation/error.h>

#include <string>

namespace Stratyx::detail {

[[noreturn]] inline void invalidArgument(std::string reason) {
    throw platform::Exception(platform::kInvalidArgumentException, std::move(reason));
}

} // namespace Stratyx::detail
