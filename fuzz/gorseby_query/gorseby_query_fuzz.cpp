// Fuzz target for the search plug-in's query text: any text gives a predicate or nothing, and the
// predicate judges names and tags (the input itself among them) without failing.
#include <Gorseby/query_text.h>

#include <search/metadata_query.h>

#include <foundation/text.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!platform::isValidUTF8(text))
        return 0;
    auto predicate = Gorseby::predicateForSearchText(text);
    if (!predicate)
        return 0;
    for (const std::string &name : {std::string("Report.pages"), std::string("An ") + text, text}) {
        (void)predicate->evaluateWithObject(
            platform::Value::dictionary({{search::kMDItemFSName, name},
                                         {search::kMDItemTagNames, platform::Value::array({text, "Red"})}}));
    }
    return 0;
}
