// The object-graph store in one include: model, predicates and fetch requests, coordinator, contexts
// and records.
#pragma once

#include <Stratyx/context.h>
#include <Stratyx/coordinator.h>
#include <Stratyx/errors.h>
#include <Stratyx/fetch_request.h>
#include <Stratyx/managed_object.h>
#include <Stratyx/model.h>
#include <Stratyx/object_id.h>
#include <Stratyx/predicate.h>
