#pragma once
// The first-start wizard: what Talvex does, what it needs from the desktop, the
// Gemini key (or going on without one), how Talvex hears you (the engine, with
// downloads right there), the dictation language, the user's name, the HUD
// look, command mode and a closing page.
// It edits a copy of the configuration and hands it back when finished; the key
// goes straight to the keyring and the name to the user settings. Main thread,
// except the key test, which waits for the network on a pool thread.
#include "config/ConfigStore.h"
#include "config/ConfigurationOwner.h"
#include "config/FlowConfig.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTimer;
class QVBoxLayout;

namespace talvex {

class EngineChoiceList;

// The user settings that hold the onboarding state (~/.config/talvex/Talvex.conf).
namespace onboardingSettings {
inline constexpr const char* kCompletedKey = "talvex.onboarding.completed";
inline constexpr const char* kUserNameKey = "talvex.userName";
std::unique_ptr<QSettings> open();
}  // namespace onboardingSettings

// ---- The key test ----
enum class KeyTestOutcome {
    valid,          // 2xx
    invalid,        // the server refused the key (4xx)
    serverTrouble,  // 5xx: the key may be fine
    unreachable,    // no answer at all (no connection, time-out, DNS)
    notAllowed,     // the base address may not carry a key (plain http to another host)
};
struct KeyTestResult {
    KeyTestOutcome outcome = KeyTestOutcome::unreachable;
    long status = 0;
};
// Any thread but the main one; blocks up to 8 s. GET base/v1beta/models/MODEL
// with the key in the x-goog-api-key header (never in the address).
KeyTestResult validateGeminiKey(const std::string& key, const std::string& model, const std::string& baseURL);
// The status line for a result.
std::string keyTestMessage(const KeyTestResult& result);

// The language the wizard preselects for a locale name ("hi_IN", "en_GB.UTF-8",
// "C"): Hindi for hi*, English for everything else.
LanguageMode languageModeForLocale(const std::string& locale);

// ---- The desktop facts the permissions step shows ----
struct OnboardingDesktop {
    // Main thread. The accessibility bus: on, off, or unknown (no service).
    std::function<std::optional<bool>()> accessibilityEnabled;
    // Main thread. Switches the bus on when it is off.
    std::function<void()> enableAccessibility;
    // A pool thread; may take about 2 s. Whether the sound server has a microphone.
    std::function<bool()> microphoneAvailable;
    // Main thread. Opens the desktop's sound settings.
    std::function<void()> openSoundSettings;
    // Main thread. Whether the global key listener runs; when it does not, what
    // stands in its way (shown under the card).
    std::function<bool()> keyboardListenerRunning;
    std::function<std::string()> keyboardProblem;
    // Main thread. When it gives a line, the card shows it while the listener
    // runs (how the hotkey is read on Wayland, and what that reaches).
    std::function<std::string()> keyboardDetail;
    // Main thread. Opens an address in the browser.
    std::function<void(const std::string&)> openURL;
    // Main thread. On Wayland when the keyboard devices cannot be read: the
    // step offers a key combination bound through the desktop's shortcut
    // portal, and this binds it (saving hotkey and keyboardBackend).
    std::function<bool()> offerPortalHotkey;
    std::function<void()> bindPortalHotkey;
    // Main thread, after an engine was chosen on the engine step.
    std::function<void(TranscriptionBackend)> engineChosen;
    // The locale the language step preselects from (first start only).
    std::string locale;
};

class OnboardingWindow : public QWidget {
public:
    static constexpr int kStepCount = 9;

    // Takes a copy of the owner's configuration to read from; what it changes
    // (the HUD theme) goes through the owner.
    OnboardingWindow(ConfigurationOwner& owner, bool isTour, std::function<void(const FlowConfig&)> onFinished,
                     OnboardingDesktop desktop, std::string defaultUserName);
    ~OnboardingWindow() override;

    // Starts at step 0 with no chips and no theme picked; brings the window to the front.
    void present();

    void goNext();
    void goBack();
    // The key step's way on without a key: nothing is saved.
    void continueWithoutKey();
    void testAPIKey();
    void openAIStudio();

    [[nodiscard]] int step() const { return step_; }
    [[nodiscard]] bool isTour() const { return isTour_; }
    [[nodiscard]] const FlowConfig& editedConfig() const { return config_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class LeftPanel;
    class DotsView;
    void build();
    void renderStep(bool animated);
    void fillWelcome();
    void fillPermissions();
    void fillAPIKey();
    void fillEngines();
    void fillLanguage();
    void fillPersonalise();
    void fillHUDStyle();
    void fillCommandMode();
    void fillDone();
    void refreshPermissionCards();
    void pollMicrophone();
    [[nodiscard]] bool microphoneGranted() const { return microphoneGranted_.value_or(false); }
    [[nodiscard]] bool accessibilityGranted() const;
    bool saveAPIKeyIfNeeded();
    void savePersonalization();
    void pickTheme(int index);
    void finish();
    void shakeContinue();
    void setStatus(QLabel* label, const std::string& text, const QColor& color);

    ConfigurationOwner& configOwner_;
    FlowConfig config_;
    bool isTour_;
    std::function<void(const FlowConfig&)> onFinished_;
    OnboardingDesktop desktop_;
    std::string defaultUserName_;

    int step_ = 0;
    std::set<std::string> selectedChips_;
    int selectedHUDIndex_ = -1;
    LanguageMode selectedLanguage_ = LanguageMode::english;
    bool built_ = false;

    LeftPanel* leftPanel_ = nullptr;
    DotsView* dotsView_ = nullptr;
    QWidget* rightPanel_ = nullptr;
    QPushButton* backBtn_ = nullptr;
    QLabel* iconBox_ = nullptr;
    QLabel* titleLbl_ = nullptr;
    QLabel* bodyLbl_ = nullptr;
    QWidget* contentBox_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QPushButton* contBtn_ = nullptr;
    QPushButton* skipKeyBtn_ = nullptr;
    // Kept across steps, so a download goes on while the user moves on.
    EngineChoiceList* engineList_ = nullptr;
    QButtonGroup* languageGroup_ = nullptr;
    QTimer* permPollTimer_ = nullptr;
    QWidget* permCards_ = nullptr;
    std::optional<bool> microphoneGranted_;
    bool microphoneQueryRunning_ = false;
    // Guards the callbacks of pool threads against a window that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvex
