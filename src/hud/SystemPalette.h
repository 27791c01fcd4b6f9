#pragma once
// The named colours that HUD messages use for their indicator (green for
// success, orange for warnings, red while recording, ...). One palette so
// every caller shows the same shade. Pure values; callable from any thread.
#include "config/Catalogues.h"

#include <optional>
#include <string_view>
#include <vector>

namespace talvex {

enum class SystemColor { green, blue, orange, red, purple, indigo, teal, cyan, grey, white };

struct SystemPalette {
    static RGBA color(SystemColor c);
    // "green", "Blue", "gray"/"grey" ... ; nothing for an unknown name.
    static std::optional<RGBA> named(std::string_view name);
    static std::string_view name(SystemColor c);
    // Every colour in declaration order.
    static const std::vector<SystemColor>& all();

    static RGBA green() { return color(SystemColor::green); }
    static RGBA blue() { return color(SystemColor::blue); }
    static RGBA orange() { return color(SystemColor::orange); }
    static RGBA red() { return color(SystemColor::red); }
    static RGBA purple() { return color(SystemColor::purple); }
    static RGBA indigo() { return color(SystemColor::indigo); }
    static RGBA teal() { return color(SystemColor::teal); }
    static RGBA cyan() { return color(SystemColor::cyan); }
    static RGBA grey() { return color(SystemColor::grey); }
    static RGBA white() { return color(SystemColor::white); }
};

}  // namespace talvex
