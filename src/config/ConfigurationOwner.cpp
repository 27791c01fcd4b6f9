/*
 * Applies each edit to a copy and returns early when nothing differs. It then proves the candidate
 * survives encode followed by decode, saves it, and only then swaps it in and notifies observers.
 * changeFieldsEdited and changedFieldNames walk every FlowConfig member through the
 * TALVEX_FLOW_CONFIG_FIELDS list.
 */
#include "config/ConfigurationOwner.h"

#include <exception>
#include <vector>

namespace talvex {

ConfigurationOwner::ConfigurationOwner(ConfigStore store, FlowConfig initial)
    : store_(std::move(store)), current_(std::move(initial)) {}

ConfigurationOwner::Outcome ConfigurationOwner::change(const Edit& edit) {
    FlowConfig candidate = current_;
    if (edit) edit(candidate);
    // An unchanged result, including one from an empty edit, reports success without writing the
    // file or calling observers.
    if (candidate == current_) return {true, ""};
    try {
        // What cannot be read back must not reach the file.
        (void)ConfigStore::decode(ConfigStore::encode(candidate));
        store_.save(candidate);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    const FlowConfig before = std::move(current_);
    current_ = std::move(candidate);
    // An observer may stop observing, or change the configuration again.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observers_.count(token) && observer) observer(before, current_);
    return {true, ""};
}

ConfigurationOwner::Outcome ConfigurationOwner::changeFieldsEdited(const FlowConfig& shown, const FlowConfig& edited) {
    return change([&](FlowConfig& c) {
// Comparing each field against shown means a field this editor left alone keeps whatever value
// another editor set meanwhile.
#define TALVEX_CARRY_FIELD(name) \
    if (!(edited.name == shown.name)) c.name = edited.name;
        TALVEX_FLOW_CONFIG_FIELDS(TALVEX_CARRY_FIELD)
#undef TALVEX_CARRY_FIELD
    });
}

std::uint64_t ConfigurationOwner::observe(Observer observer) {
    const std::uint64_t token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void ConfigurationOwner::stopObserving(std::uint64_t token) { observers_.erase(token); }

std::vector<std::string> changedFieldNames(const FlowConfig& a, const FlowConfig& b) {
    std::vector<std::string> names;
#define TALVEX_NAME_FIELD(name) \
    if (!(a.name == b.name)) names.emplace_back(#name);
    TALVEX_FLOW_CONFIG_FIELDS(TALVEX_NAME_FIELD)
#undef TALVEX_NAME_FIELD
    return names;
}

}  // namespace talvex
