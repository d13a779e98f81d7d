// What the testing library sets for the provider flows: which optional operations they answer.
#pragma once

#include <Kernwork/auth_flow.h>

namespace Kernwork::detail {

AuthFlowAnswers &authFlowAnswers();

} // namespace Kernwork::detail
