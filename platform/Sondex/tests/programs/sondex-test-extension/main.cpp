// sondex-test-extension: an extension program that only the framework's tests start. Its provider
// answers as "/var/db/standins/sondex-test-extension.json" says at each request:
//   {"items": [{"path": "/var/x", "deleteOnAttach": true}], "copies": 0, "hold": false}
// ("copies": the first item repeated that many times more; "hold": the call never ends, so a test
// can kill the program in the middle of it; it writes "sondex-test-extension.holding" beside the
// script once it holds).
#include <Modulor/extension_main.h>

#include <foundation/files.h>
#include <foundation/json.h>

#include <unistd.h>

namespace {

class SDQTestExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQTestExtension> make() {
        auto extension = std::make_shared<SDQTestExtension>();
        extension->setLoggingConsent(false);
        extension->setCanGenerateNewAttachment(true);
        return extension;
    }
    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &) override {
        auto bytes = platform::files::readFile("/var/db/standins/sondex-test-extension.json");
        platform::Value script =
            bytes.ok() ? platform::json::read(*bytes).valueOr(platform::Value()) : platform::Value();
        if (script["hold"].asBool().value_or(false)) {
            (void)platform::files::writeAtomically("/var/db/standins/sondex-test-extension.holding", "");
            for (;;)
                ::pause();
        }
        std::vector<SDQAttachmentItemRef> items;
        if (const auto *list = script["items"].asArray())
            for (const auto &entry : *list) {
                auto item =
                    std::make_shared<SDQAttachmentItem>(platform::URL::fileURL(entry["path"].textOr("/")));
                item->setDeleteOnAttach(entry["deleteOnAttach"].asBool().value_or(false));
                items.push_back(item);
            }
        for (int64_t i = 0; !items.empty() && i < script["copies"].asInt64().value_or(0); ++i)
            items.push_back(items.front());
        return SDQAttachmentArrayOf(items);
    }
};

} // namespace

MODULOR_PRINCIPAL_CLASS(SDQTestExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
