// Test seams of the provider client (library Kernwork_testing; programs never link it): which
// optional operations the provider flows answer.
//
// Invariants: reset() puts back what a fresh process answers; including this header registers it
// with the test environment.
#pragma once

#include <Kernwork/auth_flow.h>

namespace Kernwork::testkit {

void reset();
void setAuthFlowAnswers(const AuthFlowAnswers &answers);

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Kernwork::testkit
