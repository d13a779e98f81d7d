// Deterministic sample documents for the wire-format benchmark, shaped like what the system reads:
// portal replies (JSON), preferences (XML property lists) and message payloads (binary property lists).
#pragma once

#include <foundation/value.h>

#include <cstddef>
#include <string>

namespace bench {

// Each grows until its serialised form reaches about `targetBytes`.
platform::Value portalReply(size_t projects);
platform::Value preferences(size_t domains);
platform::Value messagePayload(size_t records);

// A portal reply as its server writes it (keys in the server's order, not sorted): `projects`
// projects of 516 records each (forms, question groups, questions, responses, answers).
std::string portalRecordsText(size_t projects);

} // namespace bench
