#pragma once
// Tests that start the program for something else than its first-start wizard
// mark the wizard as finished in the test home's user settings, where the
// program keeps that flag (~/.config/talvex/Talvex.conf, XDG_CONFIG_HOME unset).
#include <filesystem>
#include <fstream>

namespace talvex::testing {

inline std::filesystem::path onboardingSettingsFile(const std::filesystem::path& home) {
    return home / ".config" / "talvex" / "Talvex.conf";
}

// Leaves an existing settings file alone.
inline void markOnboardingCompleted(const std::filesystem::path& home) {
    const auto file = onboardingSettingsFile(home);
    if (std::filesystem::exists(file)) return;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[General]\ntalvex.onboarding.completed=true\n";
}

}  // namespace talvex::testing
