/*
 * Maps each SystemColor to an RGBA value and a lowercase name, and turns a free-form name back
 * into a colour. named() lowercases its input, folds "gray" into "grey", then walks all() and
 * compares each entry's name(), so a colour can be found by name only if it is listed in all() and
 * has its own string in name(). Adding a colour means changing the enum, color(), name() and all()
 * together.
 */
#include "hud/SystemPalette.h"

#include "core/UnicodeText.h"

#include <string>

namespace talvex {

namespace {
// Shades tuned to stay readable on both dark and light HUD backings.
constexpr RGBA rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1.0}; }
}  // namespace

// Each channel is divided by 255 in rgb(), so every component lies between 0 and 1, and alpha is
// always 1.
RGBA SystemPalette::color(SystemColor c) {
    switch (c) {
        case SystemColor::green: return rgb(52, 199, 89);
        case SystemColor::blue: return rgb(10, 132, 255);
        case SystemColor::orange: return rgb(255, 159, 10);
        case SystemColor::red: return rgb(255, 69, 58);
        case SystemColor::purple: return rgb(191, 90, 242);
        case SystemColor::indigo: return rgb(94, 92, 230);
        case SystemColor::teal: return rgb(64, 200, 224);
        case SystemColor::cyan: return rgb(100, 210, 255);
        case SystemColor::grey: return rgb(142, 142, 147);
        case SystemColor::white: return rgb(255, 255, 255);
    }
    // Reached only for a value outside the enum, such as an integer cast to SystemColor; such a
    // value shows as white.
    return rgb(255, 255, 255);
}

std::string_view SystemPalette::name(SystemColor c) {
    switch (c) {
        case SystemColor::green: return "green";
        case SystemColor::blue: return "blue";
        case SystemColor::orange: return "orange";
        case SystemColor::red: return "red";
        case SystemColor::purple: return "purple";
        case SystemColor::indigo: return "indigo";
        case SystemColor::teal: return "teal";
        case SystemColor::cyan: return "cyan";
        case SystemColor::grey: return "grey";
        case SystemColor::white: return "white";
    }
    // The same white fallback as color(), so an out-of-range value still gets a name that named()
    // can resolve.
    return "white";
}

const std::vector<SystemColor>& SystemPalette::all() {
    static const std::vector<SystemColor> list = {
        SystemColor::green, SystemColor::blue, SystemColor::orange, SystemColor::red, SystemColor::purple,
        SystemColor::indigo, SystemColor::teal, SystemColor::cyan, SystemColor::grey, SystemColor::white};
    return list;
}

// named("GRAY") is lowercased to "gray", folded to "grey", and returns grey's RGBA; a name that
// matches no entry leaves the loop and gives nullopt.
std::optional<RGBA> SystemPalette::named(std::string_view name) {
    std::string lower = asciiLowercased(name);
    if (lower == "gray") lower = "grey";
    for (SystemColor c : all()) {
        if (SystemPalette::name(c) == lower) return color(c);
    }
    return std::nullopt;
}

}  // namespace talvex
