/*
 * Turns a dictionary value into binary property-list bytes and back, refusing any other root value
 * in both directions.
 */
#include <ZQKFoundation/dictionary_codec.h>

#include <foundation/plist.h>

namespace zqk {

platform::Result<platform::Data> encodeDictionary(const platform::Value &dictionary) {
    if (!dictionary.isDictionary())
        return platform::Error::make(platform::kGeneralErrorDomain, platform::kPropertyListWriteInvalidError,
                                     "only a dictionary is encoded");
    return platform::plist::write(dictionary, platform::plist::Format::Binary);
}

platform::Result<platform::Value> decodeDictionary(const platform::Data &bytes) {
    auto value = platform::plist::readValue(bytes);
    if (!value.ok())
        return value.error();
    // Bytes can be a valid property list and still fail here, for example when the root is an
    // array; that counts as corrupt input.
    if (!value->isDictionary())
        return platform::Error::make(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError,
                                     "the encoded value is no dictionary");
    return std::move(value).value();
}

} // namespace zqk
