// A Secret Service that never answers: it owns org.freedesktop.secrets on the
// session bus and reads no message, as a hung keyring daemon (or one waiting
// on its unlock prompt) does. Prints "ready" once the name is its own, then
// waits until it is ended.
#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdio>

int main() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error.message ? error.message : "");
        return 1;
    }
    const int owned = dbus_bus_request_name(bus, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "org.freedesktop.secrets is taken\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
