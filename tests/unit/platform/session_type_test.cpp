// Which sessions Talvex treats as Wayland.
#include "platform/SessionType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class EnvScope {
public:
    EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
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
    for (const auto& c : cases) {
        EnvScope type("XDG_SESSION_TYPE", c.sessionType);
        EnvScope display("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(talvex::platform::isWaylandSession(), c.wayland)
            << c.sessionType.value_or("(unset)") << " / " << c.waylandDisplay.value_or("(unset)");
    }
}

}  // namespace
