// Compiling a predicate to an SQL condition on the entity's table under the alias "t0".
//
// Invariants: identifiers come from the schema only, every value is a bound parameter, and every
// sub-condition is two-valued (never NULL), so negation means the same as in memory. `in` lists are
// padded to a power of two so the number of statement shapes stays small.
#pragma once

#include "schema.h"
#include "sqlite_store.h"

#include <Stratyx/predicate.h>

#include <string>
#include <vector>

namespace Stratyx::detail {

struct CompiledCondition {
    std::string sql;
    std::vector<SqlValue> binds;
};

CompiledCondition compileCondition(const Schema &schema, int entity, const Predicate &predicate);

} // namespace Stratyx::detail
