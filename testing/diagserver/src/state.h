// The stand-in's state behind its one handler, shared by the route files.
#pragma once

#include <testing/diagserver/diagserver_standin.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace testing_diagserver {

struct AssetEntry {
    std::string bytes;    // in memory, or
    std::string hostPath; // streamed from this file
    std::string md5;
    DigestMode mode = DigestMode::Lower;
};

// A scripted reply for a route: counted (remaining > 0) or for every request (remaining SIZE_MAX).
struct ScriptedAnswer {
    Route route;
    Reply reply;
    size_t remaining;
    bool faultOnly = false; // play reply.fault on the route's own reply
};

struct DiagserverStandin::State {
    Options options;
    std::unique_ptr<testing_http::Server> server;
    std::string uploadFolder; // the kept result files and the kit's spooled bodies

    mutable std::mutex mutex;
    // Scripts
    std::deque<std::string> sessionIdentifiers;
    std::map<std::string, std::string> openSessions; // phone serial -> session identifier
    uint64_t generatedSessions = 0;
    bool sessionPerCall = false; // session_controls.cpp
    std::map<std::string, std::string> deviceIdentifiers;
    std::set<std::string> refusedSerials, refusedDevices;
    std::map<std::string, std::deque<platform::Value>> statusScripts;
    std::map<std::string, std::map<std::string, platform::Value>> statusByValue;
    std::map<std::string, AssetEntry> assets;
    std::optional<std::string> strings;
    std::vector<ScriptedAnswer> answers;
    std::map<size_t, ScriptedAnswer> nthAnswers;
    size_t handled = 0;
    // What it saw
    std::vector<SessionCall> sessionCalls;
    std::vector<platform::Value> enrollments, profiles, results;
    std::vector<StatusReport> statusReports;
    std::vector<Upload> uploads;
    std::vector<std::pair<std::optional<Route>, RecordedRequest>> requests;
    std::vector<std::string> lines;
    std::vector<std::string> violations;
    std::ofstream recordFile;
    platform::ClockCondition observedChanged;

    // The route of a path under either base, and the rest of the path after the base.
    static std::optional<Route> routeOf(const std::string &path, std::string *rest = nullptr);
    Reply handle(const RecordedRequest &request);
    // The scripted answer for this request, if any (taken under `mutex`).
    std::optional<ScriptedAnswer> scriptedAnswer(Route route);
    void observe(const RecordedRequest &request, int status, const std::string &body);
    void violation(const RecordedRequest &request, const std::string &what);

    // Routes (routes.cpp)
    Reply session(const RecordedRequest &request);
    // The identifier a session call of this phone gets (session_controls.cpp; under `mutex`).
    std::string sessionIdentifierFor(const std::string &phone);
    Reply enroll(const RecordedRequest &request);
    Reply profile(const RecordedRequest &request);
    Reply clientStatus(const RecordedRequest &request);
    Reply resultsRoute(const RecordedRequest &request);
    // Files (files.cpp)
    Reply resultFile(const RecordedRequest &request, const std::string &rest);
    Reply asset(const std::string &name);
    Reply stringsRoute();
    // Checks (checks.cpp)
    void checkJSONRequest(const RecordedRequest &request);
    void checkUploadRequest(const RecordedRequest &request);
    void checkPlainGet(const RecordedRequest &request, bool allowSession);
};

// Loads "assets/*" and "strings" of a fixture folder.
platform::Status loadFixtures(DiagserverStandin::State &state, const std::string &folder);
std::string md5Hex(std::string_view bytes);
std::optional<std::string> md5OfFile(const std::string &hostPath);
std::string recordLine(const RecordedRequest &request, std::optional<Route> route, int status);

} // namespace testing_diagserver
