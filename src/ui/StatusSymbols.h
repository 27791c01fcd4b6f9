#pragma once
// The status symbols of the tray ("mic.fill", "waveform", …) as icons. Each
// icon is our own drawing in a mid-tone colour that stays readable (contrast
// of 3:1 or more) on light and on dark panels; where the desktop's icon theme
// has the symbol's symbolic icon, the icon also carries that name, so panels
// that draw theme icons in their own colours use it and the others fall back
// to our pixels. A painted dot is the last resort, so the tray is never blank.
// Main thread (icons need a QGuiApplication).
#include <QIcon>

#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// The freedesktop (symbolic) icon name a symbol maps to; empty for an unknown symbol.
std::string_view themeIconName(std::string_view symbolName);
// Every symbol the tray shows, one per state a user must tell apart.
std::vector<std::string_view> statusSymbolNames();

// Never null. name() is the theme icon's name when the current theme has it.
QIcon statusSymbolIcon(std::string_view symbolName);

// Talvex's own icon (application windows, the tray before the first refresh).
QIcon applicationIcon();

}  // namespace talvex
