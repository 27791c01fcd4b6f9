#pragma once
// Calls to the XDG desktop portal (org.freedesktop.portal.Desktop on the
// session bus) that answer through an org.freedesktop.portal.Request object:
// the method returns the request's path at once and the result arrives later
// as the request's Response signal. Main thread; waits in a local event loop.
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace talvex::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

struct Response {
    // 0 success, 1 cancelled by the user, 2 ended another way (refused, failed).
    uint code = 2;
    QVariantMap results;
};

struct CallResult {
    std::optional<Response> response;  // empty when the call failed or timed out
    QString error;                     // why, for the log and the user's message
};

// A fresh token for handle_token / session_handle_token options.
QString newToken();

// Calls `method` of `interface` on the portal with `args` followed by
// `options` (handle_token is added), then waits up to `timeoutMs` for the
// Response of the request it returns.
CallResult request(const QDBusConnection& bus, const QString& interface, const QString& method,
                   const QList<QVariant>& args, QVariantMap options, int timeoutMs);

// The interface's `version` property; 0 when the portal or the interface is absent.
uint interfaceVersion(const QDBusConnection& bus, const QString& interface);

// True when the portal service has an owner on the bus or can be activated.
bool portalPresent(const QDBusConnection& bus);

}  // namespace talvex::portal
