// bench motravia_rebuild: the vehicle store's rebuild (`allStoredVehicles`) of 1,500 cars from their
// keychain items and "pairings" entries, against the sqlite3 command-line program joining the same
// items and pairings as two tables, in the same run. Each side keeps its best of several runs; the
// ratio is ours / baseline speed (higher is better).
#include <motraviad/vehicle_store.h>

#include "../bench_timing.h"

#include <Dormath/device_control.h>
#include <Motravia/preferences.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <security/keychain.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using platform::Value;
namespace kc = platform::security::keychain;

// Setting up adds the cars to the keychain one by one, each synced: 1,500 keep the bench within
// seconds (MOTRAVIA_BENCH_CARS shows how it grows).
int kCars = 1500;

std::string hex(const platform::Data &d) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

int main() {
    if (const char *cars = std::getenv("MOTRAVIA_BENCH_CARS"))
        kCars = std::max(1, std::atoi(cars));
    // In memory where the machine has it: the keychain syncs every add, which on a busy disk would
    // make setting up take minutes; what is timed reads files the page cache holds either way.
    std::string temp = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/bench-motravia-XXXXXX"
                                                                 : "/tmp/bench-motravia-XXXXXX";
    if (!::mkdtemp(temp.data()))
        return 1;
    ::setenv("DEVICE_ROOT", temp.c_str(), 1);
    // The bench holds the store's access group, as the daemon does.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto table = platform::plist::writeXML(Value::dictionary(
        {{self, Value::dictionary(
                    {{"keychain-access-groups", Value::array({motraviad::kMVKKeychainAccessGroup})}})}}));
    if (!platform::files::createFolder("/etc/xpc").ok() ||
        !platform::files::writeAtomically("/etc/xpc/entitlements.plist", *table).ok() ||
        !Dormath::control::unlock().ok()) {
        std::fprintf(stderr, "bench motravia_rebuild: cannot set up the device root %s\n", temp.c_str());
        return 1;
    }

    // The same cars in both stores: our keychain items and pairings, and two SQLite tables.
    const std::string sqlPath = temp + "/cars.sql";
    std::ofstream sql(sqlPath);
    sql << "BEGIN;\nCREATE TABLE items (account TEXT, label TEXT, data BLOB, generic BLOB);\n"
           "CREATE TABLE pairings (uuid TEXT PRIMARY KEY, name TEXT, bluetoothAddress TEXT, motrelWiFiUUID "
           "TEXT);\n";
    Value::Dictionary pairings;
    Value::Array items;
    for (int i = 0; i < kCars; ++i) {
        motraviad::MVKVehicle v;
        v.identifier = platform::UUID::random();
        v.vehicleName = "Car " + std::to_string(i);
        v.certificateSerialNumber = platform::Data{uint8_t(i >> 8), uint8_t(i), 0x5e};
        v.pairingStatus = i % 3;
        v.bluetoothAddress = "00:11:22:33:" + std::to_string(i / 100) + ":" + std::to_string(i % 100);
        v.motrelWiFiUUID = platform::UUID::random().uuidString();
        auto item = motraviad::MVKVehicleStore::creationAttributes(v);
        items.push_back(*item);
        pairings.insert_or_assign(v.identifier.uuidString(),
                                  motraviad::MVKVehicleStore::preferenceAttributes(v));
        const std::string id = v.identifier.uuidString();
        sql << "INSERT INTO items VALUES ('" << id << "','" << *v.vehicleName << "',X'"
            << hex(*v.certificateSerialNumber) << "',X'"
            << hex(platform::Data{0, 0, 0, uint8_t(v.pairingStatus)}) << "');\n"
            << "INSERT INTO pairings VALUES ('" << id << "','" << *v.vehicleName << "','"
            << *v.bluetoothAddress << "','" << *v.motrelWiFiUUID << "');\n";
    }
    sql << "COMMIT;\n";
    sql.close();
    const std::string db = temp + "/cars.db";
    if (std::system(("sqlite3 '" + db + "' < '" + sqlPath + "'").c_str()) != 0) {
        std::fprintf(stderr, "bench motravia_rebuild: sqlite3 could not load the cars\n");
        return 1;
    }
    const double adding = bench::secondsOf([&] {
        for (const Value &item : items)
            if (const auto status = kc::addItem(item); status != platform::security::kStatusSuccess) {
                std::fprintf(stderr, "bench motravia_rebuild: keychain add failed: %d\n", status);
                std::exit(1);
            }
    });
    std::fprintf(stderr, "bench motravia_rebuild: %d keychain items added in %.1f s\n", kCars, adding);
    if (!Motravia::MVKSetPreference(motraviad::kMVKPairingsKey, Value(pairings),
                                    Motravia::MVKPreferencesNotMigratedDomain)
             .ok()) {
        std::fprintf(stderr, "bench motravia_rebuild: the pairings could not be written\n");
        return 1;
    }

    motraviad::MVKVehicleStore store;
    size_t ours = 0;
    const double oursSeconds = bench::bestSecondsOf(
        5, [&] { ours = store.allStoredVehicles().value_or(std::vector<motraviad::MVKVehicle>{}).size(); });
    const double itemsSeconds =
        bench::bestSecondsOf(5, [] { (void)motraviad::MVKVehicleStore::allKeychainItems(); });
    const double pairingsSeconds =
        bench::bestSecondsOf(5, [] { (void)motraviad::MVKVehicleStore::allPreferencePairings(); });
    auto keptItems = *motraviad::MVKVehicleStore::allKeychainItems();
    auto keptPairings = motraviad::MVKVehicleStore::allPreferencePairings();
    const double joinSeconds = bench::bestSecondsOf(
        5, [&] { (void)motraviad::MVKVehicleStore::vehiclesFrom(keptItems, keptPairings); });
    size_t rows = 0;
    const std::string query =
        "sqlite3 '" + db +
        "' \"SELECT items.account, hex(items.data), hex(items.generic), pairings.name, "
        "pairings.bluetoothAddress, pairings.motrelWiFiUUID FROM pairings JOIN items ON "
        "items.account = pairings.uuid;\"";
    const double baselineSeconds = bench::bestSecondsOf(5, [&] {
        rows = 0;
        FILE *p = ::popen(query.c_str(), "r");
        char line[1024];
        while (p && std::fgets(line, sizeof line, p))
            ++rows;
        if (p)
            ::pclose(p);
    });
    std::filesystem::remove_all(temp);
    if (ours != static_cast<size_t>(kCars) || rows != static_cast<size_t>(kCars)) {
        std::fprintf(stderr, "bench motravia_rebuild: %zu cars rebuilt, %zu rows joined\n", ours, rows);
        return 1;
    }
    std::printf(
        "bench motravia_rebuild: ratio %.2f (%d cars: allStoredVehicles %.1f ms, sqlite3 join %.1f ms, "
        "best of 5; of ours: keychain items %.1f ms, pairings %.1f ms, join %.1f ms)\n",
        baselineSeconds / oursSeconds, kCars, oursSeconds * 1000, baselineSeconds * 1000, itemsSeconds * 1000,
        pairingsSeconds * 1000, joinSeconds * 1000);
    return 0;
}
