// The inspector a test sets (kernel/task_testing.h), read by task_inspector.cpp.
#pragma once

#include <kernel/task_inspector.h>

#include <memory>

namespace kernel::hooks {

void setTaskInspector(std::shared_ptr<TaskInspector> inspector);

} // namespace kernel::hooks
