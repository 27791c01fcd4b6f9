// The clipboard for text the user pastes by hand; see platform/Clipboard.h.
#include "platform/ChildProcess.h"
#include "platform/Clipboard.h"
#include "platform/SessionType.h"

#include <cstdlib>
#include <iostream>

namespace talvex::platform::clipboard {

void setTextForManualPaste(const std::string& text) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (isWaylandSession() && display && *display) {
        // wl-copy (wl-clipboard) offers the text as a Wayland client and stays
        // in the background serving it; the text goes on its standard input.
        ChildOptions options;
        options.standardInput = text;
        options.timeoutSeconds = 3;
        const ChildResult result = runChild({"wl-copy", "--type", "text/plain;charset=utf-8"}, options);
        if (result.started && result.exitStatus == 0) return;
        if (result.started)
            std::cout << "[Clipboard] wl-copy failed (status " << result.exitStatus << "); using the X11 clipboard"
                      << std::endl;
    }
    setText(text);
}

}  // namespace talvex::platform::clipboard
