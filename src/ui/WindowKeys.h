#pragma once
// The keys every Talvex window answers, as desktop applications do: Esc and
// Ctrl+W close it, Ctrl+, opens Settings. They act while that window is
// active, never as global grabs. Main thread.
#include <functional>

class QWidget;

namespace talvex {

// Esc, Ctrl+W and Ctrl+, on this window (and the application icon on it).
void installWindowKeys(QWidget* window);

// What Ctrl+, does; set once by the service (empty: the key does nothing).
void setOpenSettingsAction(std::function<void()> action);
// Ctrl+, 's action, run from the event loop.
void openSettingsFromKey();

}  // namespace talvex
