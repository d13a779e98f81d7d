// The feedback store's model: every entity, attribute and relationship with its inverse and delete
// rule, the fetch template "AnswersWithRole", the project's fetched properties and the derived keys.
//
// Invariants: records come back as their PLR classes. The model's version hash is what the store
// compares at open: a store made by another model fails with 134100.
#pragma once

#include <Stratyx/coordinator.h>
#include <Stratyx/model.h>

#include <foundation/result.h>

#include <memory>
#include <string>

namespace PLRFeedbackModel {

Stratyx::ManagedObjectModel make();
// A coordinator on the model with the SQLite store at a host path.
platform::Result<std::shared_ptr<Stratyx::PersistentStoreCoordinator>> openStore(const std::string &path);

} // namespace PLRFeedbackModel
