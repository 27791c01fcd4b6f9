#pragma once
// "About Talvex": version, licence and the project page, in a message box
// that does not block the tray. Main thread.
#include <string>

class QMessageBox;

namespace talvex {

// The project page the package names as its homepage.
std::string projectHomepage();
// The box's text (rich text), for tests.
std::string aboutTalvexText();
// Shows the box (one at a time: a second call raises the open one).
QMessageBox* showAboutTalvex();

}  // namespace talvex
