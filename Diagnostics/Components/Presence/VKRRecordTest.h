// VKRRecordTest: a test of the result-record family run by the registry (or synchronously by the
// profile): it writes its status, component serial and data into its record, and its results are
// the record's full form once it ran.
//
// Invariants: the record is made on first use from the command's "predicates" with the device's
// serial and the test identifier, unless one was set (by the registry or the profile); run()
// writes it from the test's thread only.
#pragma once

#include <VKRResultsObject.h>
#include <VKRTestOperation.h>

#include <memory>

namespace Diagnostics {

class VKRRecordTest : public VKRTestOperation {
public:
    std::shared_ptr<VKRResultsObject> dovrelResults();

    // The record's predicates ({} when the command had none or they were not a dictionary).
    platform::Value predicates();
    // The command data's "parameters" (null when absent).
    platform::Value parameters() const;

    // Runs the test, writes the record's full form as the results and finishes.
    void main() final;
    // The same on the calling thread, without a completion (the profile's form).
    void start() { main(); }

protected:
    virtual void run() = 0;
};

} // namespace Diagnostics
