// Cars and accessories: equality, the merge rule and their coded forms.
#include <Motravia/vehicle.h>

#include <foundation/keyed_archive.h>

namespace Motravia {

using platform::Value;

namespace {

// Converts cars and accessories to and from stored values, and decides when two accessories are
// the same and how a newer car description updates an older one. Optional fields are left out when
// writing and read back as absent, so a round trip keeps the difference between missing and empty.
// Readers give none for the whole object when a text or data field has the wrong kind, and so
// never return a partly read one. Accessories use a plain property list, while cars use a
// class-tagged archive object.
template <typename T> void setIf(Value::Dictionary &fields, const char *key, const std::optional<T> &value) {
    if (value)
        fields.insert_or_assign(key, Value(*value));
}

// A field that must be text when present: false when it has another kind.
bool readText(const Value &from, const char *key, std::optional<std::string> &into) {
    const Value *v = from.find(key);
    // A missing key and an explicit null both mean not given. That is a success and leaves the
    // target as it was.
    if (!v || v->isNull())
        return true;
    if (!v->asText())
        return false;
    into = *v->asText();
    return true;
}

// Follows the same rule as readText, for bytes: absent or null passes, and another kind fails.
bool readData(const Value &from, const char *key, std::optional<platform::Data> &into) {
    const Value *v = from.find(key);
    if (!v || v->isNull())
        return true;
    if (!v->asData())
        return false;
    into = *v->asData();
    return true;
}

} // namespace

bool MVKVehicleAccessory::operator==(const MVKVehicleAccessory &other) const {
    // If just one side has a serial the two differ, even when both have connection identifier 5.
    // Identifiers are compared only when neither side has a serial.
    if (certificateSerialNumber || other.certificateSerialNumber)
        return certificateSerialNumber == other.certificateSerialNumber;
    return connectionIdentifier == other.connectionIdentifier;
}

// Needed beside operator==, which stops at the serial and would miss a new name, address or
// connection.
bool MVKVehicleAccessory::sameValues(const MVKVehicleAccessory &other) const {
    return certificateSerialNumber == other.certificateSerialNumber && vehicleName == other.vehicleName &&
           isConnectedWirelessly == other.isConnectedWirelessly &&
           connectionIdentifier == other.connectionIdentifier && bluetoothAddress == other.bluetoothAddress;
}

Value MVKVehicleAccessory::propertyList() const {
    Value::Dictionary fields;
    setIf(fields, "certificateSerialNumber", certificateSerialNumber);
    setIf(fields, "vehicleName", vehicleName);
    setIf(fields, "bluetoothAddress", bluetoothAddress);
    // The wireless flag and the connection identifier are always written. fromPropertyList()
    // refuses an entry without the identifier.
    fields.insert_or_assign("connectedWirelessly", Value(isConnectedWirelessly));
    fields.insert_or_assign("connectionIdentifier", Value(static_cast<int64_t>(connectionIdentifier)));
    return Value(std::move(fields));
}

std::optional<MVKVehicleAccessory> MVKVehicleAccessory::fromPropertyList(const Value &value) {
    if (!value.isDictionary())
        return std::nullopt;
    MVKVehicleAccessory accessory;
    if (!readData(value, "certificateSerialNumber", accessory.certificateSerialNumber) ||
        !readText(value, "vehicleName", accessory.vehicleName) ||
        !readText(value, "bluetoothAddress", accessory.bluetoothAddress))
        return std::nullopt;
    // A missing wireless flag reads as false, unlike the identifier below, which is required.
    accessory.isConnectedWirelessly = value["connectedWirelessly"].asBool().value_or(false);
    auto id = value["connectionIdentifier"].asInt64();
    // Checked before narrowing to 32 bits: 4294967296 would otherwise wrap to 0 and match an
    // accessory whose identifier really is 0.
    if (!id || *id < 0 || *id > UINT32_MAX)
        return std::nullopt;
    accessory.connectionIdentifier = static_cast<uint32_t>(*id);
    return accessory;
}

std::optional<MVKVehicle> MVKVehicle::initWithIdentifier(const platform::UUID &identifier,
                                                         std::optional<platform::Data> certificateSerial) {
    if (!certificateSerial)
        return std::nullopt;
    // Only the identifier and the serial are filled in; the pairing status keeps its default of 0.
    MVKVehicle vehicle;
    vehicle.identifier = identifier;
    vehicle.certificateSerialNumber = std::move(certificateSerial);
    return vehicle;
}

// Unlike initWithIdentifier(), this accepts an accessory without a serial and gives a car without
// one. Each call draws a new identifier, so two cars made from the same accessory do not compare
// equal. The wireless flag and connection identifier describe the connection and are not carried
// over.
MVKVehicle MVKVehicle::vehicleForVehicleAccessory(const MVKVehicleAccessory &accessory) {
    MVKVehicle vehicle;
    vehicle.identifier = platform::UUID::random();
    vehicle.vehicleName = accessory.vehicleName;
    vehicle.certificateSerialNumber = accessory.certificateSerialNumber;
    vehicle.bluetoothAddress = accessory.bluetoothAddress;
    return vehicle;
}

// A field absent from the newer car cannot clear a stored one. Merging a car with name "B" and
// status 0 into one with name "A" and status 2 gives name "B" and status 2, while a newer status
// of 1 would replace the 2.
void MVKVehicle::mergeAttributesFromVehicle(const MVKVehicle &newer) {
    if (newer.vehicleName)
        vehicleName = newer.vehicleName;
    if (newer.certificateSerialNumber)
        certificateSerialNumber = newer.certificateSerialNumber;
    if (newer.bluetoothAddress)
        bluetoothAddress = newer.bluetoothAddress;
    if (newer.motrelWiFiUUID)
        motrelWiFiUUID = newer.motrelWiFiUUID;
    if (newer.pairingStatus != kMVKPairingStatusUnknown)
        pairingStatus = newer.pairingStatus;
}

std::string MVKVehicle::description() const {
    return "<MVKVehicle " + identifier.uuidString() + " \"" + vehicleName.value_or("") + "\" status " +
           std::to_string(pairingStatus) + ">";
}

// The identifier and the pairing status are always present, and the other fields only when set.
// These keys must stay in step with those read in fromCoded().
Value MVKVehicle::coded() const {
    Value::Dictionary fields;
    fields.insert_or_assign("identifier", platform::archive::uuidObject(identifier));
    setIf(fields, "vehicleName", vehicleName);
    setIf(fields, "certificateSerialNumber", certificateSerialNumber);
    setIf(fields, "bluetoothAddress", bluetoothAddress);
    setIf(fields, "motrelWiFiUUID", motrelWiFiUUID);
    fields.insert_or_assign("pairingStatus", Value(pairingStatus));
    return platform::archive::codedObject(kMVKVehicleClassName, std::move(fields));
}

std::optional<MVKVehicle> MVKVehicle::fromCoded(const Value &coded) {
    // The class name is checked before the fields, so another archived object that happens to have
    // the same keys is not taken for a car.
    const std::string *name = platform::archive::className(coded);
    if (!name || *name != kMVKVehicleClassName)
        return std::nullopt;
    auto identifier = platform::archive::uuidFromObject(coded["identifier"]);
    if (!identifier)
        return std::nullopt;
    MVKVehicle vehicle;
    vehicle.identifier = *identifier;
    if (!readText(coded, "vehicleName", vehicle.vehicleName) ||
        !readData(coded, "certificateSerialNumber", vehicle.certificateSerialNumber) ||
        !readText(coded, "bluetoothAddress", vehicle.bluetoothAddress) ||
        !readText(coded, "motrelWiFiUUID", vehicle.motrelWiFiUUID))
        return std::nullopt;
    const Value &status = coded["pairingStatus"];
    // A missing status is accepted and becomes 0, but a value that is not an integer refuses the
    // car. Integers outside the three known statuses are kept as they are, and isPaired() is false
    // for them.
    if (!status.isNull() && !status.asInt64())
        return std::nullopt;
    vehicle.pairingStatus = status.asInt64().value_or(0);
    return vehicle;
}

} // namespace Motravia
