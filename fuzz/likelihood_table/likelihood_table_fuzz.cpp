// Fuzz target: a property list {"componentStatusCodes", "initialDistribution", "inputs", "outputs",
// "measurements": [[output, input, file, dB]...], "table"} into VKRBayesTest: refused, or one answer
// with a status per component, never more than the cap of possibilities, every probability finite.
#include <VKRBayesTest.h>

#include <foundation/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Gives the shared null when the value is no array or the index is past its end, so a short or
// malformed measurement row falls back to the caller's defaults.
const platform::Value &item(const platform::Value &list, size_t index) {
    static const platform::Value kNull;
    const auto *items = list.asArray();
    return items && index < items->size() ? (*items)[index] : kNull;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto read = platform::plist::readValue(platform::Data(data, data + size));
    if (!read.ok() || !read->isDictionary())
        return 0;
    const platform::Value &input = read.value();
    // The remainder keeps both counts within 0 to 63: 130 becomes 2 and 64 becomes 0, so empty
    // systems are tried too. A count that does not read as an unsigned integer becomes 1.
    const auto inputs = static_cast<uint32_t>(input["inputs"].asUInt64().value_or(1) % 64);
    const auto outputs = static_cast<uint32_t>(input["outputs"].asUInt64().value_or(1) % 64);
    // A row lists its output before its input but the constructor is given the input first, hence
    // item 1 before item 0. Neither index is reduced to the counts above, so out-of-range ones
    // reach the test.
    std::vector<Diagnostics::VKRDecibelResult> measurements;
    if (const auto *list = input["measurements"].asArray())
        for (const auto &m : *list)
            measurements.emplace_back(static_cast<uint32_t>(item(m, 1).asUInt64().value_or(0)),
                                      static_cast<uint32_t>(item(m, 0).asUInt64().value_or(0)),
                                      item(m, 2).textOr(""),
                                      static_cast<float>(item(m, 3).asDouble().value_or(0)));
    Diagnostics::VKRBayesTest bayes(inputs, outputs, input["componentStatusCodes"],
                                    input["initialDistribution"]);
    auto answer = bayes.runBayesTestWithTestCase(measurements, input["table"]);
    // Checked even when the run gave no answer.
    if (bayes.possibilities().size() > Diagnostics::kVKRMaximumPossibilities)
        std::abort();
    for (const auto &p : bayes.possibilities())
        if (!std::isfinite(p.probability))
            std::abort();
    if (answer && ((*answer)["input"].size() != inputs || (*answer)["output"].size() != outputs))
        std::abort();
    return 0;
}
