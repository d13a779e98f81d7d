// mapsnav: the map-data framework's navigation as the companion hears it on
// "com.corvane.farlomaps.xpc.Skorvath", for process tests and demos. One command a line:
//
//   details ROUTE_ID DURATION FEEDBACK STEP CONTEXT   route details (the route identifier and its
//                                                     duration in seconds) with a status (feedback
//                                                     type, effective step) and the context text
//   status FEEDBACK STEP                              a route status alone
//   end CONTEXT                                       the session ends; the companion then ends the
//                                                     connection, so what follows goes on a new one
//   barrier                                           waits until the companion handled every report
//                                                     before it
//
// Every command prints "mapsnav: <command>"; a barrier prints "mapsnav: barrier passed", or why
// not. The commands end with a barrier of their own, so every report was handled before the
// program ends.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mapsapp {

struct NavigationCommand {
    enum class Kind { Details, Status, End, Barrier };
    Kind kind = Kind::Barrier;
    std::string routeID;
    double duration = 0;
    int64_t feedbackType = 0;
    int32_t effectiveStepID = 0;
    std::string context;
    std::string text; // the command as written
};

// The command of one line, or an error saying what it lacks.
platform::Result<NavigationCommand> parseNavigationCommand(std::string_view line);

// 0 when every barrier passed, 1 otherwise.
int navigate(const std::vector<NavigationCommand> &commands, std::FILE *out);

} // namespace mapsapp
