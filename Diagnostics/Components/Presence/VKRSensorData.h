// The sample records of the HID sensor checks: each sensor's values (32-bit floats) and its
// timestamp in seconds, with their dictionary forms (filter, scalar and vector data).
#pragma once

#include <foundation/value.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRSensorData {
public:
    virtual ~VKRSensorData() = default;
    double timestamp = -1.0;

    virtual platform::Value filterData() const = 0;
    virtual platform::Value scalarData() const = 0;
    virtual platform::Value vectorData() const = 0;
    // Sets a field by its key ("x", "lux", ...); false for a key the record lacks.
    virtual bool setValue(const std::string &key, float value) = 0;

protected:
    static platform::Value form(const std::vector<std::pair<const char *, float>> &values);
};

class VKRAmbientLightData : public VKRSensorData {
public:
    float lux = 0, ch0 = 0, ch1 = 0, ch2 = 0, ch3 = 0;
    platform::Value filterData() const override { return form({{"lux", lux}}); }
    platform::Value scalarData() const override { return platform::Value::dictionary(); }
    platform::Value vectorData() const override {
        return form({{"lux", lux}, {"ch0", ch0}, {"ch1", ch1}, {"ch2", ch2}, {"ch3", ch3}});
    }
    bool setValue(const std::string &key, float value) override;
    static std::shared_ptr<VKRAmbientLightData> dataWithVectorDictionary(const platform::Value &values);
};

class VKRVectorSample : public VKRSensorData {
public:
    float x = 0, y = 0, z = 0;
    platform::Value filterData() const override { return form({{"x", x}, {"y", y}, {"z", z}}); }
    platform::Value scalarData() const override { return filterData(); }
    platform::Value vectorData() const override { return filterData(); }
    bool setValue(const std::string &key, float value) override;
};

class VKRAccelerometerData : public VKRVectorSample {};
class VKRCompassData : public VKRVectorSample {};

class VKRGyroData : public VKRVectorSample {
public:
    uint16_t sequenceNumber = 0;
    float temperature = -1.0f;
    double interval = 0;
    platform::Value vectorData() const override {
        return form({{"x", x}, {"y", y}, {"z", z}, {"temperature", temperature}});
    }
    bool setValue(const std::string &key, float value) override;
};

class VKRCindrelData : public VKRSensorData {
public:
    float pressure = 0;
    float temperature = 0;
    platform::Value filterData() const override { return form({{"pressure", pressure}}); }
    platform::Value scalarData() const override { return filterData(); }
    platform::Value vectorData() const override { return filterData(); }
    bool setValue(const std::string &key, float value) override;
};

// A new record of the class with each entry of the dictionary set by key.
template <typename T> std::shared_ptr<T> VKRDataWithVectorDictionary(const platform::Value &values) {
    auto record = std::make_shared<T>();
    if (const platform::Value::Dictionary *entries = values.asDictionary()) {
        for (const auto &[key, value] : *entries)
            record->setValue(key, static_cast<float>(value.asDouble().value_or(0)));
    }
    return record;
}

} // namespace Diagnostics
