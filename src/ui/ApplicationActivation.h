#pragma once
// One Talvex per session, reachable as a desktop application: the running
// service owns io.github.talvex.Talvex on the session bus and answers
// org.freedesktop.Application there; a second launch calls its Activate,
// which opens the running Talvex's Settings window.
#include <functional>
#include <string>

namespace talvex {

inline constexpr const char* kActivationBusName = "io.github.talvex.Talvex";
inline constexpr const char* kActivationObjectPath = "/io/github/talvex/Talvex";

// Main thread, with a QCoreApplication. Takes the bus name and exports the
// object; onActivate runs on the main thread for each Activate or Open call.
// False with a reason (printed by the caller) when the bus or the name is not
// to be had; Talvex runs on without it.
bool exportApplicationActivation(std::function<void()> onActivate, std::string& error);

// A second launch: asks the running Talvex to come forward. Needs a
// QCoreApplication. False with a reason when nothing answers.
bool activateRunningTalvex(std::string& error);

}  // namespace talvex
