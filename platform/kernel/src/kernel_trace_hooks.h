// The scripted trace facility a test sets (kernel/trace_testing.h), read by kernel_trace.cpp.
#pragma once

#include <kernel/kernel_trace.h>

#include <memory>

namespace kernel::hooks {

void setTraceFacility(std::shared_ptr<KernelTraceFacility> facility);

} // namespace kernel::hooks
