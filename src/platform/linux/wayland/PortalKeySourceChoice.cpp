// The chooser's way to the desktop portal's global shortcuts.
#include "platform/KeySource.h"
#include "platform/linux/wayland/PortalKeySource.h"

namespace talvex {

std::unique_ptr<KeySource> makeWaylandPortalKeySource(KeyCombination combination,
                                                      std::function<void(const std::string&)> notice) {
    PortalKeySourceOptions options;
    options.combination = combination;
    options.notice = std::move(notice);
    return makePortalKeySource(std::move(options));
}

}  // namespace talvex
