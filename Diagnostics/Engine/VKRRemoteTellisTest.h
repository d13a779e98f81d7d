// VKRRemoteTellisTest: every test of a wrist device. It has the wrist's companion run the test and
// takes the "testCompleted" results; a result file they name is fetched by its last component and
// becomes the test's result file.
#pragma once

#include "VKRTestOperation.h"

namespace Diagnostics {

class VKRRemoteTellisTest : public VKRTestOperation {
public:
    std::string className() const override { return "VKRRemoteTellisTest"; }
    void main() override;
};

} // namespace Diagnostics
