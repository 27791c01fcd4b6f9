/*
 * Types text and shortcuts on Wayland through one RemoteDesktop portal session held by a
 * process-wide RemoteKeyboard. Text is first turned into X keysyms, one per code point.
 * typeKeysyms() and postShortcut() then call ensureSession(), which opens the session on first use
 * through CreateSession, SelectDevices and Start. send() presses or releases one keysym with
 * NotifyKeyboardKeysym. session_ is the shared state: empty means there is no session, a failed
 * send empties it so the next call opens a new one, and refused_ stops further asking once the
 * user has declined.
 */
#include "platform/linux/wayland/RemoteKeyboard.h"

#include "core/PlatformText.h"
#include "platform/KeyEvent.h"
#include "platform/SecretStore.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/wayland/PortalRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <iostream>

namespace talvex::wayland {
namespace {

constexpr const char* kRemoteInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// A bit of the portal's device-type mask: it is sent as the types to select and then tested in the
// devices that Start grants.
constexpr uint kKeyboardDevice = 1;
constexpr uint kPersistUntilRevoked = 2;
// Keyring item of the restore token.
constexpr const char* kTokenService = "talvex";
constexpr const char* kTokenAccount = "wayland-remote-desktop-restore-token";

constexpr std::uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9, kSuperL = 0xffeb;

// The session handle may arrive as an object path or as a plain string; an empty object path falls
// through to the string form.
QString sessionPathFrom(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        const QString path = qvariant_cast<QDBusObjectPath>(value).path();
        if (!path.isEmpty()) return path;
    }
    return value.toString();
}

// Any keyring failure reads as having no token, so the desktop just asks for consent again.
std::optional<std::string> storedToken() {
    try {
        return platform::secretStore::read(kTokenService, kTokenAccount);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty token, which is what a missing restore_token in Start's results becomes, deletes the
// stored item rather than saving an empty one.
void storeToken(const std::string& token) {
    try {
        if (token.empty())
            platform::secretStore::remove(kTokenService, kTokenAccount);
        else
            platform::secretStore::save(token, "Talvex remote keyboard permission", kTokenService, kTokenAccount);
    } catch (const std::exception& error) {
        // Without the keyring the desktop simply asks again at the next start.
        std::cout << "[Keys] Could not keep the remote keyboard permission in the keyring: " << error.what()
                  << std::endl;
    }
}

}  // namespace

std::uint32_t keysymForCodePoint(char32_t cp) {
    if (cp == U'\n') return 0xff0d;  // Return
    if (cp == U'\t') return 0xff09;  // Tab
    // Examples: 'A' (0x41) and 'é' (0xe9) map to themselves, and '€' (U+20AC) maps to 0x10020ac.
    // Newline and tab are caught above, before the control-character test would drop them.
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    // Surrogate halves and values beyond the Unicode range have no keysym.
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return 0x1000000u + cp;
}

std::vector<std::uint32_t> keysymsForText(std::string_view text) {
    std::vector<std::uint32_t> out;
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Decoding to UCS-4 joins surrogate pairs into single code points, so characters outside the
    // Basic Multilingual Plane get one keysym each. Code points with no keysym are skipped rather
    // than ending the text.
    for (char32_t cp : decoded.toUcs4()) {
        if (cp == 0xfffd) continue;  // what invalid bytes decode to
        if (cp == U'\r') continue;   // a CRLF line break is one Return
        if (const std::uint32_t sym = keysymForCodePoint(cp)) out.push_back(sym);
    }
    return out;
}

RemoteKeyboard& RemoteKeyboard::shared() {
    // Created on the first call; every caller shares its session and its refusal state.
    static RemoteKeyboard keyboard;
    return keyboard;
}

bool RemoteKeyboard::ensureSession() {
    // Checked before refused_, so an open session is always reused. Once the user has refused, no
    // portal traffic happens for the rest of the run.
    if (!session_.empty()) return true;
    if (refused_) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const uint version = portal::portalPresent(bus) ? portal::interfaceVersion(bus, kRemoteInterface) : 0;
    if (version == 0) {
        lastError_ = std::string(platformText::portalKeysMissing);
        return false;
    }
    constexpr int kTimeoutMs = 120000;  // the consent dialog waits for the user
    // Each step waits up to two minutes. A timeout, an error or a nonzero code at this step
    // returns before any session handle is read.
    const auto created = portal::request(bus, kRemoteInterface, QStringLiteral("CreateSession"), {},
                                         {{QStringLiteral("session_handle_token"), portal::newToken()}}, kTimeoutMs);
    if (!created.response || created.response->code != 0) {
        lastError_ = std::string(platformText::portalKeysMissing);
        std::cout << "[Keys] Remote keyboard: " << created.error.toStdString() << std::endl;
        return false;
    }
    const QString session = sessionPathFrom(created.response->results.value(QStringLiteral("session_handle")));
    // Captures the handle by reference and is called on every later failure, so no half-set-up
    // session stays open.
    auto closeSession = [&] {
        bus.call(QDBusMessage::createMethodCall(portal::kService, session, kSessionInterface, QStringLiteral("Close")),
                 QDBus::Block, 2000);
    };

    QVariantMap select{{QStringLiteral("types"), kKeyboardDevice}};
    // Version 2 keeps the user's consent between runs through a restore token.
    const bool persists = version >= 2;
    if (persists) {
        select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (auto token = storedToken(); token && !token->empty())
            select.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
    }
    // The restore token is sent only when a nonempty one was stored; without it, the desktop asks
    // the user as it would at a first start.
    const auto selected = portal::request(bus, kRemoteInterface, QStringLiteral("SelectDevices"),
                                          {QVariant::fromValue(QDBusObjectPath(session))}, select, kTimeoutMs);
    if (!selected.response || selected.response->code != 0) {
        closeSession();
        lastError_ = std::string(platformText::portalKeysMissing);
        return false;
    }
    // The empty string is the parent-window argument. Start is the step whose answer decides
    // refused_.
    const auto started = portal::request(bus, kRemoteInterface, QStringLiteral("Start"),
                                         {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {}, kTimeoutMs);
    if (!started.response || started.response->code != 0) {
        closeSession();
        // A response with a nonzero code means the desktop did answer, for example because the
        // user cancelled. No response means a timeout or bus error, which a later call may get
        // past.
        refused_ = started.response.has_value();  // the user said no: do not ask again this run
        lastError_ = std::string(refused_ ? platformText::portalKeysRefused : platformText::portalKeysMissing);
        return false;
    }
    const uint devices = started.response->results.value(QStringLiteral("devices")).toUInt();
    // The desktop may grant a session that lacks the keyboard; that case is treated like a
    // refusal.
    if (!(devices & kKeyboardDevice)) {
        closeSession();
        refused_ = true;
        lastError_ = std::string(platformText::portalKeysRefused);
        return false;
    }
    if (persists)
        storeToken(started.response->results.value(QStringLiteral("restore_token")).toString().toStdString());
    else
        std::cout << "[Keys] " << platformText::portalConsentEachStart << std::endl;
    // Set only after every step has succeeded, so a failure anywhere leaves session_ empty and the
    // next call starts over.
    session_ = session.toStdString();
    std::cout << "[Keys] Remote keyboard session open (RemoteDesktop version " << version << ")" << std::endl;
    return true;
}

bool RemoteKeyboard::send(std::uint32_t keysym, bool pressed) {
    QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath, kRemoteInterface,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    // The arguments are the session path, empty options, the keysym as a signed int, and the
    // state: 1 for pressed, 0 for released.
    call.setArguments({QVariant::fromValue(QDBusObjectPath(QString::fromStdString(session_))), QVariantMap{},
                       static_cast<int>(keysym), static_cast<uint>(pressed ? 1 : 0)});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // The desktop ended the session (the user stopped sharing): open a new one next time.
    std::cout << "[Keys] Remote keyboard: " << reply.errorMessage().toStdString() << std::endl;
    // Any error reply is taken as the end of the session. Clearing it makes the next
    // ensureSession() open a new session instead of repeating the failed call.
    session_.clear();
    return false;
}

bool RemoteKeyboard::typeKeysyms(const std::vector<std::uint32_t>& keysyms) {
    if (!ensureSession()) return false;
    syntheticKeys::Scope marker;
    // Stops at the first failed press or release; keysyms sent before it stay typed. An empty list
    // still opens the session and returns true.
    for (std::uint32_t sym : keysyms)
        if (!send(sym, true) || !send(sym, false)) return false;
    return true;
}

bool RemoteKeyboard::postShortcut(std::uint32_t keysym, std::uint64_t flags) {
    if (!ensureSession()) return false;
    std::vector<std::uint32_t> modifiers;
    if (flags & keyFlags::control) modifiers.push_back(kControlL);
    if (flags & keyFlags::shift) modifiers.push_back(kShiftL);
    if (flags & keyFlags::option) modifiers.push_back(kAltL);
    if (flags & keyFlags::command) modifiers.push_back(kSuperL);
    syntheticKeys::Scope marker;
    bool ok = true;
    std::size_t held = 0;
    // held is incremented after each attempted press, including a failed one, so it counts every
    // modifier whose press was sent.
    for (; held < modifiers.size() && ok; ++held) ok = send(modifiers[held], true);
    // The key is pressed and released only after all modifiers went down. The loop below lifts the
    // modifiers in reverse order, but only while session_ is set; since a failed send clears it,
    // no release is sent after a failure.
    if (ok) ok = send(keysym, true) && send(keysym, false);
    // Release whatever went down, even after a failure.
    for (std::size_t i = held; i-- > 0;)
        if (!session_.empty()) send(modifiers[i], false);
    return ok;
}

void RemoteKeyboard::close() {
    if (session_.empty()) return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(portal::kService,
                                                                      QString::fromStdString(session_),
                                                                      kSessionInterface, QStringLiteral("Close")),
                                       QDBus::Block, 2000);
    // Cleared whatever the reply is, so the next use opens a new session; refused_ is left as it
    // was.
    session_.clear();
}

}  // namespace talvex::wayland
