// The factories a test sets (Addrlore/testing.h), read by symbolicator.cpp.
#pragma once

#include <Addrlore/symbolicator.h>

namespace Addrlore::hooks {

using SymbolicatorFactory = std::function<std::unique_ptr<Symbolicator>(int32_t task, uint32_t flags)>;
using ThreadSampler = std::function<std::vector<SampledThread>(int32_t task, const SamplerOptions &)>;

void setSymbolicatorFactory(SymbolicatorFactory factory);
void setThreadSampler(ThreadSampler sampler);

} // namespace Addrlore::hooks
