// Which sessions Talvex treats as Wayland.
#include "platform/SessionType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or unsets one environment variable for a scope and, on destruction, restores the earlier
// value or unsets the variable if it had none. `name_` keeps the caller's pointer, so that string
// must outlive the scope.
class EnvScope {
public:
    EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv or unsetenv runs, since the string getenv returned
        // may not stay valid after the change.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvScope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SessionType, WaylandWhenTheSessionTypeSaysSoOrAWaylandDisplayIsSet) {
    struct Case {
        std::optional<std::string> sessionType;
        std::optional<std::string> waylandDisplay;
        bool wayland;
    };
    const Case cases[] = {
        {"x11", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {"wayland", std::nullopt, true},
        {"tty", "wayland-0", true},  // XDG_SESSION_TYPE is not always set right
        {"x11", "", false},          // an empty display names nothing
    };
    // The scopes are declared inside the loop, so each case starts from its own values and the
    // earlier ones are restored before the next case runs.
    for (const auto& c : cases) {
        EnvScope type("XDG_SESSION_TYPE", c.sessionType);
        EnvScope display("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(talvex::platform::isWaylandSession(), c.wayland)
            << c.sessionType.value_or("(unset)") << " / " << c.waylandDisplay.value_or("(unset)");
    }
}

// In these cases, an X11 session leaves the platform as is. On Wayland, a non-empty DISPLAY gives
// useXcb unless QT_QPA_PLATFORM is set to a non-empty value, and without a usable DISPLAY the
// windows run as Wayland clients.
TEST(SessionType, OwnWindowsStayX11ClientsOnWaylandUnlessTheUserChose) {
    using talvex::platform::QtPlatformChoice;
    struct Case {
        std::optional<std::string> sessionType, qtPlatform, display;
        QtPlatformChoice want;
    };
    const Case cases[] = {
        {"x11", std::nullopt, ":0", QtPlatformChoice::leaveAsIs},
        {"wayland", std::nullopt, ":0", QtPlatformChoice::useXcb},
        {"wayland", "wayland", ":0", QtPlatformChoice::leaveAsIs},  // the user's choice stands
        {"wayland", "", ":1", QtPlatformChoice::useXcb},            // set but empty is no choice
        {"wayland", std::nullopt, std::nullopt, QtPlatformChoice::waylandClient},
        {"wayland", std::nullopt, "", QtPlatformChoice::waylandClient},
    };
    for (const auto& c : cases) {
        EnvScope type("XDG_SESSION_TYPE", c.sessionType);
        // WAYLAND_DISPLAY is cleared, so only XDG_SESSION_TYPE decides whether the session counts
        // as Wayland.
        EnvScope waylandDisplay("WAYLAND_DISPLAY", std::nullopt);
        EnvScope qt("QT_QPA_PLATFORM", c.qtPlatform);
        EnvScope display("DISPLAY", c.display);
        EXPECT_EQ(talvex::platform::qtPlatformChoice(), c.want)
            << c.sessionType.value_or("-") << " / " << c.qtPlatform.value_or("-") << " / " << c.display.value_or("-");
    }
}

}  // namespace
