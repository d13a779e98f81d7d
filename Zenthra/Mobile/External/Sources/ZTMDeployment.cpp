// The deployment defaults of the sign-on library (see ZTMDeployment.h): realms, servers, reset
// sites, the local test endpoint and the two built-in server certificates (Base64 DER, one line).
#include <ZTMDeployment.h>

namespace ZTMDeployment {

// The table is a function-local static: it is built on the first call, exactly once even when
// threads race for it, and lasts to the end of the program, so the returned reference stays valid
// and initialisers of other statics can call this early. NEWFEATURESDEV has an identifier but no
// row, so a lookup by realm must cope with a missing key.
const std::map<std::string, std::string> &realmServers() {
    static const std::map<std::string, std::string> servers = {
        {kProductionRealm, "signon.corvane.example/ztmob"},
        {kAcceptanceTestRealm, "signon-uat-old.corvane.example/ztmob"},
        {kAcceptanceTestNewRealm, "signon-uat.corvane.example/ztmob"},
    };
    return servers;
}

// Built and kept like the table in realmServers, and with the same three keys. The two tables are
// separate, so a new realm needs a row in each. Calling at() with a key that has no row, such as
// NEWFEATURESDEV, throws std::out_of_range.
const std::map<std::string, std::string> &resetSites() {
    static const std::map<std::string, std::string> sites = {
        {kProductionRealm, "https://dorvask.corvane.example/"},
        {kAcceptanceTestRealm, "https://dorvask-uat-old.corvane.example/"},
        {kAcceptanceTestNewRealm, "https://dorvask-uat.corvane.example/"},
    };
    return sites;
}

// The lookup cannot throw while the production row stays in the table. The result refers to the
// string inside the static map, so callers may keep the reference.
const std::string &productionResetSite() { return resetSites().at(kProductionRealm); }

// The adjacent literals are joined into one string without separators. The text is later decoded
// as a whole, so the pieces must keep their order and a replacement must be complete.
const std::string &productionCertificate() {
    static const std::string certificate =
        "MIIDcTCCAlmgAwIBAgIUIOtzULqGptFwPg2a6/ygHF4hXy8wDQYJKoZIhvcNAQELBQAwSDEQMA4GA1UECgwHQ29ydmFuZTEQ"
        "MA4GA1UECwwHWmVudGhyYTEiMCAGA1UEAwwZemVudGhyYS1wcm9kdWN0aW9uLXNpZ25vbjAeFw0yNjEyMjEyMTUzNTVaFw00"
        "NjEyMTYyMTUzNTVaMEgxEDAOBgNVBAoMB0NvcnZhbmUxEDAOBgNVBAsMB1plbnRocmExIjAgBgNVBAMMGXplbnRocmEtcHJv"
        "ZHVjdGlvbi1zaWdub24wggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDYizM9fYe5Q+jsf0oj9sCr/jFl6/mRh8oc"
        "ZjzqXfO1WdBxKggTFxbBlVjDl5m4W/KkeeE0ZmMhPZKHujZiLJeWLJyghL6GITCYZiNRCl4gycwfHC3CdV329GaqQYD5Rdp0"
        "tdgEf40RNHNIF7enLxWymofGd+vLqIGLe0T42WjCftvTTHHUIFDeo/f8oTFr9zXMPbwpX2ysw4NohaiHOZk+7gcvzdNZWpPI"
        "FEt+cABwoJS9D0JY7JLRZ/IsWJDk2NGUUs6x5l1MCB3Eg2cW0u5UWKwy/tBS4LsGU5at2fEaLU2rkmUOTiBvYJbvTnmOec48"
        "sDWCl2TUQqC7ktfM3kERAgMBAAGjUzBRMB0GA1UdDgQWBBSEJ24uVoABfAnmj1zaG3JWx3VuJDAfBgNVHSMEGDAWgBSEJ24u"
        "VoABfAnmj1zaG3JWx3VuJDAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3DQEBCwUAA4IBAQBF6KTwZxshfnGSjuUg2yrCTC4q"
        "aoxoOMn0ElNtiAQHcCqXAjcOT2fJanQExDK1IhCadj00n3rUPibzJdYjhNuafhDub5UepdWOP10/rS0SbjEsvLqpjt60XaCn"
        "UIEDLc5ejKTWc42xP1B4qh/qMFKg8M1PuAGXAZL9KM2Zvoysjv3AKETFbGqzAbW+KgiBoKzxeDYO6GEdJi+kkuwS657fg1qR"
        "oQgqXXyCy1HFfkGVQzoKQTbU4sIw1ObqOyq0qOLFJcS/cWpNGvHUOoi02XDvNNyB4z7Nu4cU7a8P6xtUmlvLFZq6QMatJ0uU"
        "TaSIqFSxWSpClQeeNhKJ1lOnRKO+";
    return certificate;
}

// Serves each realm that is not exactly the production one, so a newly added realm gets this
// certificate without a change here. For example, ACCEPTANCETEST, NEWFEATURESDEV and an empty
// realm all end up with it.
const std::string &otherCertificate() {
    static const std::string certificate =
        "MIIDZzCCAk+gAwIBAgIUPPxd8KuIazObEcnpEnporG5edvQwDQYJKoZIhvcNAQELBQAwQzEQMA4GA1UECgwHQ29ydmFuZTEQ"
        "MA4GA1UECwwHWmVudGhyYTEdMBsGA1UEAwwUemVudGhyYS1vdGhlci1zaWdub24wHhcNMjYxMjIxMjE1MzU3WhcNNDYxMjE2"
        "MjE1MzU3WjBDMRAwDgYDVQQKDAdDb3J2YW5lMRAwDgYDVQQLDAdaZW50aHJhMR0wGwYDVQQDDBR6ZW50aHJhLW90aGVyLXNp"
        "Z25vbjCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEBALLveoIgyU9lJTpP3CLjGhk89jLopqHFDarXuWXUUyVo5yvv"
        "QTfESy6w/jHIl7zBlepI+b+xp/duzDo97JwGlqxAW4kTp9SDsdFQG+IVsDpdG0yOTArnJhu/xJGM7lmltr7Fy0BJfXzWuB2R"
        "5W7ILUkpH65Ud55I3CCfZUhHLhYX39u901GOiN1CPCDdr+3MYPn4Lc3eNPIZ9MQxEl/RmDuUJlh1PRUWMh6R6x2ROFmikmuX"
        "N9QJe6MyHK8y2REY6BP5oQ3QWR67xVqLsbBNbGkDjBkbXI5pCNm6DB4RwBQWWk0EZF6vg20ZdUQJldlqts3YUbUWd2npoqW5"
        "bjZ9Sn8CAwEAAaNTMFEwHQYDVR0OBBYEFEQNkO0uom8I22CBXSIoG+vq4PzFMB8GA1UdIwQYMBaAFEQNkO0uom8I22CBXSIo"
        "G+vq4PzFMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEBAF8HYFqcknui+4QY5Xh7q4A1nWtEXDLTrJGYG6sC"
        "4umnQNle2Yw8mgwX2PXOx9Zkplzb9anydb2RrIREF6Rg85JPB4V21nof+SoZ5ULdhjp5UWTkfm1h5ScBhbp+21QJpxES+xje"
        "u7BYsw37AN0JmB52mYKVu5E2IRz0VlMiGMquwDeqDWiHvqxquRMfSVrweu99s39MIl9QwctIf9eKgk9OTQP3EAo5REiN6r4s"
        "/854K8PsB6ICFp89iquJmmu+Rzd+6PToN8fScdkPAZ+hRFjzFDHp6RvBTVgXAeIDNTg65nnqYu6x+Mw6XstGzBFZQAp2+OZH"
        "UoiYwzisYwzjYus=";
    return certificate;
}

} // namespace ZTMDeployment
