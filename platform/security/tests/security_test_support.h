// Shared pieces of the security tests: hexadecimal helpers and a fixture giving each test a fresh
// device root, virtual time and seams reset.
#pragma once

#include <security/testing.h>

#include <foundation/device_root.h>
#include <foundation/value.h>

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace security_tests {

inline platform::Data fromHex(std::string_view hex) {
    platform::Data out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string toHex(const platform::Data &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A certificate spec by its subject (designated initialisers would trip -Wmissing-field-initializers).
inline platform::security::testkit::CertificateSpec subject(std::string commonName,
                                                            std::string organization = {},
                                                            std::string unit = {}, std::string country = {}) {
    platform::security::testkit::CertificateSpec spec;
    spec.commonName = std::move(commonName);
    spec.organization = std::move(organization);
    spec.organizationalUnit = std::move(unit);
    spec.country = std::move(country);
    return spec;
}

inline platform::security::testkit::CertificateSpec withDNS(platform::security::testkit::CertificateSpec spec,
                                                            std::string name) {
    spec.dnsNames.push_back(std::move(name));
    return spec;
}

inline platform::security::testkit::CertificateSpec
withPolicy(platform::security::testkit::CertificateSpec spec, std::string oid) {
    spec.policyOIDs.push_back(std::move(oid));
    return spec;
}

inline platform::Data bytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class DeviceRootTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "security-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("DEVICE_ROOT", root_.c_str(), 1);
        platform::security::testkit::reset();
    }
    void TearDown() override {
        platform::security::testkit::reset();
        ::unsetenv("DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        VirtualClockFixture::TearDown();
    }
    // The host path of a device path (its last component not followed, so a link can be made there).
    static std::filesystem::path hostPath(std::string_view devicePath) {
        auto resolved = platform::device::hostPath(devicePath, platform::device::FollowLast::No);
        EXPECT_TRUE(resolved.ok()) << devicePath;
        return resolved.ok() ? std::filesystem::path(*resolved) : std::filesystem::path();
    }

    std::filesystem::path root_;
};

} // namespace security_tests
