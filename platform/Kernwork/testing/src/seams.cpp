// The provider client's test seams (see Kernwork/testing.h).
#include <Kernwork/testing.h>

#include "flow_hooks.h"

#include <testing/seams.h>

namespace Kernwork::testkit {

void reset() { detail::authFlowAnswers() = AuthFlowAnswers{}; }

void setAuthFlowAnswers(const AuthFlowAnswers &answers) { detail::authFlowAnswers() = answers; }

bool registerSeams() { return testing_support::seams::registerReset("Kernwork", &reset); }

} // namespace Kernwork::testkit
