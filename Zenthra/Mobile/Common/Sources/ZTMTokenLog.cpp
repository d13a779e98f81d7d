/*
 * Builds one line of log text from an envelope, giving data values by size and text in full.
 */
#include "ZTMTokenLog.h"

#include <foundation/format.h>

std::string ZTMEnvelopeDescription(const platform::Value::Dictionary &envelope) {
    std::string text = "{";
    for (const auto &[key, value] : envelope) {
        // The opening brace alone has size 1, so the first entry gets no separator.
        if (text.size() > 1)
            text += "; ";
        text += key;
        text += " = ";
        if (const auto *data = value.asData())
            text += platform::format("<%zu bytes>", data->size());
        else if (const auto *item = value.asText())
            text += *item;
        else
            text += platform::format("<%s>", platform::kindName(value.kind()));
    }
    text += "}";
    return text;
}
