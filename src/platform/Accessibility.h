#pragma once
// The accessibility tree of other applications (AT-SPI on Linux): the focused
// text field of the active window, its selection, its text, direct insertion,
// and the traits that tell a password field. All functions: main thread.
// Never asks Talvex's own process (a blocking call into ourselves would hang).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::platform::accessibility {

// What the focused object says about itself, for the sensitive-field judgement.
struct FieldTraits {
    bool passwordRole = false;         // the toolkit's password-text role
    std::string roleName;              // the role's fixed name, e.g. "password text"
    std::string localizedRoleName;     // the role as shown to users
    std::vector<std::pair<std::string, std::string>> attributes;  // object attributes
};

enum class WriteStatus {
    unsupported,  // no focused object, or it takes no text edits: nothing happened
    written,      // the text is in the field
    rejected,     // the field refused the edit; errorCode tells why
};

struct WriteResult {
    WriteStatus status = WriteStatus::unsupported;
    // The accessibility error code; -1 when the call claimed success but the
    // field's text did not change.
    int errorCode = 0;
};

// Inserts text at the caret of the focused editable field, replacing its
// selection if there is one.
WriteResult insertText(const std::string& text);

// The focused object's first selection, untrimmed; nothing when there is no
// focused text object or no selection.
std::optional<std::string> selectedText();

// The focused text object's whole text.
std::optional<std::string> focusedText();

// The focused object's traits; nothing when no focused object is found.
std::optional<FieldTraits> focusedFieldTraits();

// The top-level window that has the active state in the accessibility tree,
// and its application (never Talvex itself). This is how the focused
// application is found on Wayland, where other clients' windows are not
// visible to Talvex. Nothing when no application reports an active window.
struct ActiveFrame {
    std::int32_t pid = 0;
    std::string applicationName;  // the application object's name, e.g. "gedit"
    std::string title;            // the window's accessible name
};
std::optional<ActiveFrame> activeFrame();

// Starts listening to focus changes so that the focused object is found
// without walking the tree. Called once; later calls do nothing.
void startFocusTracking();

// Whether the desktop's accessibility bus is switched on; nothing when its
// status cannot be read (no session bus, no accessibility service).
std::optional<bool> busEnabled();

// Switches the accessibility bus on. False when that failed.
bool enableBus();

}  // namespace talvex::platform::accessibility
