/*
 * Picks and starts one keyboard reader for the hotkey. keySourceCandidates orders the reader kinds
 * from the configured backend and facts about the session. ChosenKeySource, built by
 * makeChosenKeySource, gathers those facts through KeySourceMakers at start, tries the candidates
 * in order and keeps the first that starts. It reports the outcome (notes, kind, Wayland) through
 * onChosen on failure as well as on success. The portal reader's later notices come back through
 * portalNotice as further outcomes of the same choice.
 */
#include "input/KeySourceChooser.h"

#include "core/PlatformText.h"
#include "input/HotkeyFormat.h"
#include "platform/SessionType.h"

#include <cstdlib>
#include <exception>

namespace talvex {

// Only exact, case-sensitive matches count; "X11" or an empty text gives nullopt.
std::optional<KeyboardBackend> parseKeyboardBackend(std::string_view text) {
    if (text == "auto") return KeyboardBackend::automatic;
    if (text == "x11") return KeyboardBackend::x11;
    if (text == "portal") return KeyboardBackend::portal;
    if (text == "evdev") return KeyboardBackend::evdev;
    return std::nullopt;
}

std::string_view keySourceName(KeySourceKind kind) {
    switch (kind) {
        case KeySourceKind::x11: return "x11";
        case KeySourceKind::portal: return "portal";
        case KeySourceKind::evdev: return "evdev";
    }
    // Fallback for a value outside the enum.
    return "x11";
}

std::vector<KeySourceKind> keySourceCandidates(KeyboardBackend backend, const KeySourceFacts& facts) {
    switch (backend) {
        // An explicit backend gives exactly one candidate, with nothing to fall back on.
        case KeyboardBackend::x11: return {KeySourceKind::x11};
        case KeyboardBackend::portal: return {KeySourceKind::portal};
        case KeyboardBackend::evdev: return {KeySourceKind::evdev};
        case KeyboardBackend::automatic: break;
    }
    // Outside Wayland, the automatic choice is X11 only.
    if (!facts.wayland) return {KeySourceKind::x11};
    std::vector<KeySourceKind> order;
    // Example: on Wayland with readable devices and a lone modifier, the order is evdev, portal,
    // then x11 if a display exists. For a combination it is portal, evdev, x11. Without readable
    // devices it is portal, then x11.
    if (facts.evdevReadable && facts.loneModifierHotkey) order.push_back(KeySourceKind::evdev);
    order.push_back(KeySourceKind::portal);
    // A combination the portal cannot bind is still better read from the
    // devices (without keeping it from the application) than from X11 alone.
    if (facts.evdevReadable && !facts.loneModifierHotkey) order.push_back(KeySourceKind::evdev);
    if (facts.x11Display) order.push_back(KeySourceKind::x11);
    return order;
}

KeySourceMakers KeySourceMakers::system() {
    KeySourceMakers makers;
    makers.x11 = makePlatformKeySource;
    makers.portal = [](const HotkeyConfig& hotkey, std::function<void(const std::string&)> notice) {
        return makeWaylandPortalKeySource({static_cast<int>(hotkey.keyCode), requiredFlagsFor(hotkey.modifiers)},
                                          std::move(notice));
    };
    makers.evdev = makeEvdevKeySource;
    makers.evdevReadable = canReadEvdevKeyboards;
    makers.wayland = platform::isWaylandSession;
    makers.x11Display = [] {
        const char* display = std::getenv("DISPLAY");
        // A DISPLAY variable that is set but empty counts as no X11 display.
        return display && *display;
    };
    return makers;
}

namespace {

class NoWaylandKeySourceError : public VantorError {
public:
    NoWaylandKeySourceError() : VantorError(VantorError::failedToCreateEventTap()) {}
    // The error keeps the event-tap failure's kind but carries the Wayland failure text as its
    // message.
    const char* what() const noexcept override { return platformText::eventTapFailureWayland.data(); }
};

class ChosenKeySource final : public KeySource {
public:
    ChosenKeySource(HotkeyConfig hotkey, std::string backend, std::function<void(const KeySourceChoice&)> onChosen,
                    KeySourceMakers makers)
        : hotkey_(std::move(hotkey)), backend_(std::move(backend)), onChosen_(std::move(onChosen)),
          makers_(std::move(makers)) {}
    ~ChosenKeySource() override { stop(); }

    void start(std::vector<KeyCombination> swallow, Handler handler) override {
        // A second start while a reader is active does nothing.
        if (active_) return;
        KeySourceChoice choice;
        std::optional<KeyboardBackend> backend = parseKeyboardBackend(backend_);
        if (!backend) {
            choice.notes.push_back("[Hotkey] keyboardBackend \"" + backend_ +
                                   "\" is not one of auto, x11, portal, evdev; using auto.");
            backend = KeyboardBackend::automatic;
        }
        KeySourceFacts facts;
        // A missing wayland maker means "not Wayland"; a missing x11Display maker assumes a
        // display exists.
        choice.wayland = facts.wayland = makers_.wayland && makers_.wayland();
        facts.x11Display = !makers_.x11Display || makers_.x11Display();
        facts.loneModifierHotkey = isModifierTapHoldHotkey(hotkey_);
        std::string evdevProblem;
        // Probing opens the devices; it matters only where evdev may be chosen.
        if (facts.wayland && *backend == KeyboardBackend::automatic && makers_.evdevReadable) {
            facts.evdevReadable = makers_.evdevReadable(&evdevProblem);
            // The evdev problem is noted only for a lone-modifier hotkey, where evdev would have
            // come first, and only when there is text to show.
            if (!facts.evdevReadable && facts.loneModifierHotkey && !evdevProblem.empty())
                choice.notes.push_back("[Hotkey] evdev: " + evdevProblem);
        }

        const std::vector<KeySourceKind> candidates = keySourceCandidates(*backend, facts);
        std::exception_ptr lastError;
        for (KeySourceKind kind : candidates) {
            std::unique_ptr<KeySource> source;
            if (kind == KeySourceKind::portal) {
                if (makers_.portal)
                    source = makers_.portal(hotkey_, [this](const std::string& notice) { portalNotice(notice); });
            } else if (const KeySourceFactory& factory = kind == KeySourceKind::x11 ? makers_.x11 : makers_.evdev) {
                source = factory();
            }
            if (!source) {
                choice.notes.push_back("[Hotkey] " + std::string(keySourceName(kind)) + ": " +
                                       std::string(platformText::keySourceNotBuilt));
                continue;
            }
            try {
                // swallow and handler are passed by copy, so every candidate receives the same
                // list and handler.
                source->start(swallow, handler);
            } catch (const std::exception& error) {
                choice.notes.push_back("[Hotkey] " + std::string(keySourceName(kind)) + ": " + error.what());
                // Only the last thrown error is kept.
                lastError = std::current_exception();
                continue;
            }
            inner_ = std::move(source);
            active_ = true;
            choice.started = true;
            choice.kind = kind;
            // Kept so that later portal notices can repeat this outcome.
            chosen_ = choice;
            if (onChosen_) onChosen_(choice);
            return;
        }
        // Failure is reported too, with every collected note and started left false.
        if (onChosen_) onChosen_(choice);
        // On Wayland the fixed Wayland error is thrown. Otherwise the last candidate's error is
        // rethrown, or a generic failure when no candidate threw, e.g. when none could be built.
        if (facts.wayland) throw NoWaylandKeySourceError();
        if (lastError) std::rethrow_exception(lastError);
        throw VantorError::failedToCreateEventTap();
    }

    void stop() override {
        if (!active_) return;
        active_ = false;
        // inner_ is non-null whenever active_ is true.
        inner_->stop();
        inner_.reset();
    }

private:
    // Main thread, while the portal source runs: what it tells later (its
    // desktop turned out to toggle, its session ended) goes out as a new
    // outcome of the same choice.
    void portalNotice(const std::string& notice) {
        // Notices after stop, or with no handler, are dropped.
        if (!active_ || !onChosen_) return;
        KeySourceChoice choice = chosen_;
        // The notes hold only this notice; started and kind carry over from the original choice.
        choice.notes = {"[Hotkey] portal: " + notice};
        // Stored in chosen_ as well, so every later notice also carries the toggle flag.
        if (notice == platformText::portalToggleNotice) chosen_.portalToggles = choice.portalToggles = true;
        onChosen_(choice);
    }

    HotkeyConfig hotkey_;
    std::string backend_;
    KeySourceChoice chosen_;
    std::function<void(const KeySourceChoice&)> onChosen_;
    KeySourceMakers makers_;
    std::unique_ptr<KeySource> inner_;
    bool active_ = false;
};

}  // namespace

std::unique_ptr<KeySource> makeChosenKeySource(const HotkeyConfig& hotkey, const std::string& keyboardBackend,
                                               std::function<void(const KeySourceChoice&)> onChosen,
                                               KeySourceMakers makers) {
    return std::make_unique<ChosenKeySource>(hotkey, keyboardBackend, std::move(onChosen), std::move(makers));
}

}  // namespace talvex
