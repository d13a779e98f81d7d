// VKRStubTest: the stand-in for every registered test until its hardware test lands, under the
// registry's class name; it behaves as VKRStubTestControl says for its identifier.
#pragma once

#include <VKRTestOperation.h>

#include <string>

namespace Diagnostics {

// The temporary folder of the tests' result files (private to the user).
inline constexpr const char *kVKRTempPath = "/tmp/RQT2";

class VKRStubTest : public VKRTestOperation {
public:
    explicit VKRStubTest(std::string className) : className_(std::move(className)) {}
    std::string className() const override { return className_; }
    void main() override;

private:
    void complete();
    std::string className_;
};

} // namespace Diagnostics
