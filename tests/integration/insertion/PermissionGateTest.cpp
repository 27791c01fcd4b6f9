// Desktop checks against the real session: accessibility bus, X server, sound server.
#include "input/PermissionGate.h"
#include "platform/Accessibility.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <string>

namespace talvex {
namespace {

// Sets org.a11y.Status IsEnabled on the session bus through gdbus. Returns true only when gdbus
// exits with 0.
bool setAccessibilityBus(bool on) {
    return QProcess::execute("gdbus", {"call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                                       "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                                       on ? "<true>" : "<false>"}) == 0;
}

// Returns everything the check prints to stdout, so the tests can match its messages.
std::string capture(void (*check)()) {
    ::testing::internal::CaptureStdout();
    check();
    return ::testing::internal::GetCapturedStdout();
}

TEST(PermissionGate, SwitchesTheAccessibilityBusOnOnlyWhenItIsOff) {
    ASSERT_TRUE(setAccessibilityBus(true));
    // With the bus already on, the prompt prints nothing.
    EXPECT_EQ(capture(&PermissionGate::promptForAccessibility), "");

    ASSERT_TRUE(setAccessibilityBus(false));
    // Confirms the bus really is off before the prompt runs.
    ASSERT_EQ(platform::accessibility::busEnabled(), std::optional<bool>(false));
    const std::string out = capture(&PermissionGate::promptForAccessibility);
    EXPECT_NE(out.find("Accessibility switched on"), std::string::npos) << out;
    EXPECT_NE(out.find("restart"), std::string::npos) << out;
    // The prompt has also switched the bus on, not just printed about it.
    EXPECT_EQ(platform::accessibility::busEnabled(), std::optional<bool>(true));
}

TEST(PermissionGate, FindsTheXServerAndTheMicrophone) {
    EXPECT_EQ(capture(&PermissionGate::promptForInputMonitoring), "");
    EXPECT_EQ(capture(&PermissionGate::promptForMicrophone), "");
}

TEST(PermissionGate, SaysWhatToDoWithoutASoundServer) {
    const char* previous = std::getenv("PULSE_SERVER");
    // The value is copied, because the pointer getenv returned may not stay valid once setenv
    // changes the variable.
    const std::string saved = previous ? previous : "";
    // Points at a socket that does not exist, so no sound server can answer.
    setenv("PULSE_SERVER", "unix:/nonexistent/talvex-no-pulse", 1);
    const std::string out = capture(&PermissionGate::promptForMicrophone);
    // Puts back the previous value, or removes the variable if it was unset before the test.
    if (previous) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    EXPECT_NE(out.find("No sound server answered"), std::string::npos) << out;
}

}  // namespace
}  // namespace talvex
