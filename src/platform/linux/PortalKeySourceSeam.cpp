// Where the key source chooser asks for the desktop portal's global shortcuts.
// Until a portal key source is built in, there is none and the chooser moves on.
#include "platform/KeySource.h"

namespace talvex {

std::unique_ptr<KeySource> makeWaylandPortalKeySource() { return nullptr; }

}  // namespace talvex
