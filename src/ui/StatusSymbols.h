#pragma once
// The status symbols of the tray ("mic.fill", "waveform", …) as icons: the
// desktop's icon theme first, our own drawing when the theme has none, and a
// painted dot when even that cannot be loaded, so the tray is never blank.
// Main thread (icons need a QGuiApplication).
#include <QIcon>

#include <string>
#include <string_view>

namespace talvex {

// The freedesktop icon name a symbol maps to; empty for an unknown symbol.
std::string_view themeIconName(std::string_view symbolName);

// Never null.
QIcon statusSymbolIcon(std::string_view symbolName);

// Talvex's own icon (application windows, the tray before the first refresh).
QIcon applicationIcon();

}  // namespace talvex
