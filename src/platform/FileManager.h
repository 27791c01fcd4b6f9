#pragma once
// Showing files to the user: select a file in the desktop's file manager, or
// open an address in the default browser. Both return at once.
//
// Threads: main thread (the D-Bus call is made on Talvex's session connection).
#include <filesystem>
#include <string>

namespace talvex::platform {

// Asks the file manager (org.freedesktop.FileManager1 ShowItems) to show the
// file selected; without one on the session bus, opens its folder with
// xdg-open. False when neither could be started.
bool revealInFileManager(const std::filesystem::path& file);

// Opens an https address (or a file:// one) with xdg-open. Other schemes are
// refused: false.
bool openURL(const std::string& url);

}  // namespace talvex::platform
