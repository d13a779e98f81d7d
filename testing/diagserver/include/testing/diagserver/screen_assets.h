// What the diagnostics screens need from the server stand-in: the session's strings table with or
// without the terms, a picture asset with a good, wrong or missing digest, and picture downloads
// held on the clock.
#pragma once

#include <testing/diagserver/diagserver_standin.h>

#include <foundation/clock.h>

#include <memory>
#include <string>

namespace testing_diagserver::screens {

// A strings table (the platform's text format) with the titles and suite names the screens'
// tests send, "ALL_TESTS_COMPLETE", and with `withTerms` both terms keys.
std::string stringsTable(bool withTerms);
void putStrings(DiagserverStandin &server, bool withTerms);

// A small PNG picture (`width` x `height` pixels of one colour).
std::string picturePNG(int width = 8, int height = 6);
void putPicture(DiagserverStandin &server, const std::string &name, DigestMode mode = DigestMode::Lower);

// The next `times` asset downloads wait `delay` on the clock before they are answered; the release
// tells when one is held (`waitForArrivals`), and releasing it answers at once.
std::shared_ptr<Release> holdPictures(DiagserverStandin &server, platform::Duration delay, size_t times = 1);

} // namespace testing_diagserver::screens
