// The service a test sets (activity/testing.h), read by service.cpp.
#pragma once

#include <activity/activity.h>

namespace activity::hooks {

void setService(std::shared_ptr<Service> service);

} // namespace activity::hooks
