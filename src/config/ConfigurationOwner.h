#pragma once
// The one owner of the running configuration. Every change — the tray, the
// settings window, the wizard, a HUD drag, a learnt correction, an installer —
// goes through change(): the edit is applied to the current value, checked,
// saved atomically, and only then made current and announced to observers.
// Windows show current() and never save a copy of their own, so no editor can
// undo what another changed meanwhile.
//
// Main thread only (no lock): every editor and observer runs there.
#include "config/ConfigStore.h"
#include "config/FlowConfig.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace talvex {

class ConfigurationOwner {
public:
    using Edit = std::function<void(FlowConfig&)>;
    // Called after a successful change, with the value before and after.
    using Observer = std::function<void(const FlowConfig& before, const FlowConfig& after)>;

    struct Outcome {
        bool saved = false;
        std::string error;  // why the change was refused or not saved
    };

    ConfigurationOwner(ConfigStore store, FlowConfig initial);

    [[nodiscard]] const FlowConfig& current() const { return current_; }
    [[nodiscard]] const ConfigStore& store() const { return store_; }

    // Applies `edit` to a copy of the current value, checks that the result
    // reads back, saves it atomically, then makes it current and tells the
    // observers. A refused or failed change leaves file and memory as they were.
    Outcome change(const Edit& edit);

    // An editor that worked on its own copy hands back only what it changed:
    // every field that differs between `shown` (what it started from) and
    // `edited` is carried onto the current value; the rest stays as it is now.
    Outcome changeFieldsEdited(const FlowConfig& shown, const FlowConfig& edited);

    // Returns a token for stopObserving.
    std::uint64_t observe(Observer observer);
    void stopObserving(std::uint64_t token);

    // Tests set up a configuration without saving or telling anyone.
    FlowConfig& valueForTests() { return current_; }

private:
    ConfigStore store_;
    FlowConfig current_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextToken_ = 1;
};

// The fields that differ between two configurations, by their FlowConfig
// member names ("transcriptionBackend", …).
std::vector<std::string> changedFieldNames(const FlowConfig& a, const FlowConfig& b);

}  // namespace talvex
