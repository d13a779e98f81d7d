/*
 * Moves sensor values between record fields and dictionaries. form() builds a dictionary from key
 * and float pairs, and each setValue() routes a key to its field. An unknown key returns false,
 * which VKRDataWithVectorDictionary() ignores, so extra entries are skipped.
 */
#include "VKRSensorData.h"

namespace Diagnostics {

platform::Value VKRSensorData::form(const std::vector<std::pair<const char *, float>> &values) {
    platform::Value d = platform::Value::dictionary();
    for (const auto &[key, value] : values)
        d.set(key, platform::Value(static_cast<double>(value)));
    return d;
}

bool VKRAmbientLightData::setValue(const std::string &key, float value) {
    // The arrays run in parallel: a new field needs the same index in both, and a higher loop
    // bound.
    float *fields[] = {&lux, &ch0, &ch1, &ch2, &ch3};
    const char *names[] = {"lux", "ch0", "ch1", "ch2", "ch3"};
    for (size_t i = 0; i < 5; ++i) {
        if (key == names[i]) {
            *fields[i] = value;
            return true;
        }
    }
    return false;
}

std::shared_ptr<VKRAmbientLightData>
VKRAmbientLightData::dataWithVectorDictionary(const platform::Value &values) {
    return VKRDataWithVectorDictionary<VKRAmbientLightData>(values);
}

bool VKRVectorSample::setValue(const std::string &key, float value) {
    if (key == "x")
        x = value;
    else if (key == "y")
        y = value;
    else if (key == "z")
        z = value;
    else
        return false;
    return true;
}

// Takes its own key first and leaves x, y and z to the base; sequenceNumber and interval cannot be
// set by key.
bool VKRGyroData::setValue(const std::string &key, float value) {
    if (key == "temperature") {
        temperature = value;
        return true;
    }
    return VKRVectorSample::setValue(key, value);
}

bool VKRCindrelData::setValue(const std::string &key, float value) {
    if (key == "pressure")
        pressure = value;
    else if (key == "temperature")
        temperature = value;
    else
        return false;
    return true;
}

} // namespace Diagnostics
