#pragma once
// The desktop's light or dark look for Talvex's windows. Qt 6.4 has no
// colour-scheme API: dark is read from the desktop portal's
// org.freedesktop.appearance color-scheme where the portal answers, else from
// the lightness of the palette's window colour. Main thread, with a QApplication.
#include <QPalette>

#include <optional>

namespace talvex {

enum class ColorScheme { noPreference = 0, dark = 1, light = 2 };

// The portal's answer; nothing when no portal (or no such setting) answers within a second.
std::optional<ColorScheme> portalColorScheme();
// Dark when the portal prefers dark; light when it prefers light; else by the palette.
bool prefersDark(std::optional<ColorScheme> portal, const QPalette& palette);

// Talvex's palettes: text and background keep a contrast of 4.5:1 or more.
QPalette darkPalette();
QPalette lightPalette();

// Reads the desktop's choice and gives the application the matching palette
// (and the Fusion style, which draws every role of it). Returns true for dark.
bool applyDesktopLook();

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// The colour, made lighter on a dark background or darker on a light one
// until it stands out 4.5:1 (status texts in red, green, orange).
QColor readableOn(const QColor& wanted, const QColor& background);

}  // namespace talvex
