// Synthetic keys in a Wayland session through the desktop portal's remote
// keyboard, against the stand-in portal: typed text arrives as key symbols,
// shortcuts hold their modifiers, consent is kept through the keyring, and a
// refused or missing portal says so.
#include "EventLoop.h"
#include "portal/PortalStandIn.h"
#include "core/PlatformText.h"
#include "platform/KeyPoster.h"
#include "platform/SecretStore.h"
#include "platform/linux/wayland/RemoteKeyboard.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::PortalStandIn;

// The keyring entry where the portal's restore token is kept; SetUp deletes it so every test
// starts with no stored consent.
constexpr const char* kTokenService = "talvex";
constexpr const char* kTokenAccount = "wayland-remote-desktop-restore-token";

// The text a run of keysym presses and releases spells (Return as "\n"),
// checking that each press is released before the next one.
std::string spelled(const std::vector<PortalStandIn::Key>& keys) {
    std::u32string out;
    // Keys are read in press/release pairs, so the walk steps by two; an odd count means the last
    // press was never released, which fails the test and stops the walk before it reads past the
    // end.
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        EXPECT_EQ(keys[i].kind, "keysym");
        EXPECT_EQ(keys[i].state, 1u);
        if (i + 1 >= keys.size()) {
            ADD_FAILURE() << "a key was never released";
            break;
        }
        // The release must carry the same keysym as its press, so a swapped or interleaved pair is
        // caught here.
        EXPECT_EQ(keys[i + 1].value, keys[i].value);
        EXPECT_EQ(keys[i + 1].state, 0u);
        const auto sym = static_cast<std::uint32_t>(keys[i].value);
        // Two control keysyms map back to newline and tab; a value at or above 0x1000000 is a
        // Unicode keysym whose code point is the value minus that offset (0x1006771 gives U+6771,
        // 東), and any lower value is taken as the code point itself.
        if (sym == 0xff0d)
            out += U'\n';
        else if (sym == 0xff09)
            out += U'\t';
        else if (sym >= 0x1000000)
            out += static_cast<char32_t>(sym - 0x1000000);
        else
            out += static_cast<char32_t>(sym);
    }
    // Characters are gathered as UTF-32 and converted through QString, so the result compares byte
    // for byte with the UTF-8 text that was typed.
    return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

class WaylandRemoteKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        platform::secretStore::remove(kTokenService, kTokenAccount);
    }
    void TearDown() override {
        wayland::RemoteKeyboard::shared().close();
        unsetenv("XDG_SESSION_TYPE");
    }
};

TEST_F(WaylandRemoteKeyboard, TypedTextArrivesAsKeysymsInOneKeyboardSession) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    // The sample mixes accented Latin, CJK, an emoji outside the Basic Multilingual Plane, a
    // newline and a tab, so both Unicode keysyms and the mapped Return and Tab are exercised.
    const std::string text = "Grüße, naïve café — 東京 🎙 ok?\nNext line\ttab";
    ASSERT_TRUE(platform::keys::typeText(text));
    EXPECT_EQ(spelled(portal.keys()), text);

    // Return for a spoken command goes through the same session.
    ASSERT_TRUE(platform::keys::postShortcut(keyCodes::returnKey, 0));
    const auto keys = portal.keys();
    ASSERT_GE(keys.size(), 2u);
    // The shortcut's press and release are the last two keys, so the one before last is its press.
    EXPECT_EQ(keys[keys.size() - 2].value, 0xff0d);

    const QVariantMap stats = portal.stats();
    // One created and one started session after both the text and the shortcut shows they shared a
    // single remote session.
    EXPECT_EQ(stats.value("remoteCreated").toUInt(), 1u);
    EXPECT_EQ(stats.value("starts").toUInt(), 1u);
    EXPECT_EQ(qdbus_cast<QList<uint>>(stats.value("deviceTypes")), QList<uint>{1u});  // keyboard only
}

TEST_F(WaylandRemoteKeyboard, SessionIsOpenedAtStartOnlyOnWayland) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    unsetenv("XDG_SESSION_TYPE");
    // With the session type unset, both calls refuse before reaching the portal, which the zero
    // session count confirms.
    EXPECT_FALSE(platform::keys::prepareTyping());
    EXPECT_FALSE(platform::keys::typeText("x"));
    EXPECT_EQ(portal.stats().value("remoteCreated").toUInt(), 0u);

    setenv("XDG_SESSION_TYPE", "wayland", 1);
    ASSERT_TRUE(platform::keys::prepareTyping());
    EXPECT_EQ(portal.stats().value("starts").toUInt(), 1u);
    // prepareTyping already created and started the session, so this typeText reuses it rather
    // than asking again.
    ASSERT_TRUE(platform::keys::typeText("x"));  // the same session, no second consent
    EXPECT_EQ(portal.stats().value("remoteCreated").toUInt(), 1u);
    EXPECT_EQ(spelled(portal.keys()), "x");
}

TEST_F(WaylandRemoteKeyboard, ShortcutsHoldTheirModifiersAroundTheKey) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    // Ctrl+Shift+C: the copy route into a terminal.
    ASSERT_TRUE(platform::keys::postShortcut(8, keyFlags::control | keyFlags::shift));
    // Both modifiers are pressed before the key and released after it in reverse order.
    const std::vector<std::pair<int, unsigned>> expected = {
        {0xffe3, 1}, {0xffe1, 1}, {'c', 1}, {'c', 0}, {0xffe1, 0}, {0xffe3, 0},
    };
    std::vector<std::pair<int, unsigned>> got;
    for (const auto& k : portal.keys()) got.emplace_back(k.value, k.state);
    EXPECT_EQ(got, expected);
}

TEST_F(WaylandRemoteKeyboard, ConsentIsKeptThroughTheKeyringWhereThePortalSupportsIt) {
    {
        PortalStandIn portal;
        ASSERT_TRUE(portal.start({"--remote-version", "2"}));
        wayland::RemoteKeyboard first;
        ASSERT_TRUE(first.typeKeysyms({'a'}));
        // The first session with a portal that supports restore tokens leaves a non-empty token in
        // the keyring.
        const auto token = platform::secretStore::read(kTokenService, kTokenAccount);
        ASSERT_TRUE(token.has_value());
        EXPECT_FALSE(token->empty());
        first.close();

        wayland::RemoteKeyboard second;  // the next start of Talvex
        ASSERT_TRUE(second.typeKeysyms({'b'}));
        const QStringList tokens = portal.stats().value("restoreTokens").toStringList();
        EXPECT_EQ(tokens, (QStringList{QString(), QString::fromStdString(*token)}));
        // Both requests asked for the same persist mode.
        EXPECT_EQ(qdbus_cast<QList<uint>>(portal.stats().value("persistModes")), (QList<uint>{2u, 2u}));
        second.close();
    }
    {
        // Version 1 has no restore tokens: none is asked for or kept.
        platform::secretStore::remove(kTokenService, kTokenAccount);
        PortalStandIn portal;
        ASSERT_TRUE(portal.start({"--remote-version", "1"}));
        wayland::RemoteKeyboard keyboard;
        ASSERT_TRUE(keyboard.typeKeysyms({'a'}));
        EXPECT_FALSE(platform::secretStore::read(kTokenService, kTokenAccount).has_value());
        // A single session was requested, with persist mode 0 and no token kept.
        EXPECT_EQ(qdbus_cast<QList<uint>>(portal.stats().value("persistModes")), QList<uint>{0u});
        keyboard.close();
    }
}

TEST_F(WaylandRemoteKeyboard, RefusedOrMissingPortalTypesNothingAndSaysWhy) {
    struct Case {
        const char* name;
        QStringList options;  // empty: no portal at all
        std::string_view message;
        unsigned sessionsAfterTwoTries;
    };
    const Case cases[] = {
        {"user refused", {"--remote", "refuse"}, platformText::portalKeysRefused, 1},  // asked once per run
        {"no RemoteDesktop", {"--remote", "absent"}, platformText::portalKeysMissing, 0},
        {"no portal", {}, platformText::portalKeysMissing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalStandIn portal;
        if (!c.options.isEmpty()) {
            ASSERT_TRUE(portal.start(c.options));
        }
        wayland::RemoteKeyboard keyboard;
        EXPECT_FALSE(keyboard.typeKeysyms({'a'}));
        // lastError must hold the exact platformText message for the case.
        EXPECT_EQ(keyboard.lastError(), c.message);
        // A second try has to fail too, so one failure is not followed by a silent success.
        EXPECT_FALSE(keyboard.typeKeysyms({'b'}));
        if (!c.options.isEmpty()) {
            EXPECT_TRUE(portal.keys().empty());
            EXPECT_EQ(portal.stats().value("remoteCreated").toUInt(), c.sessionsAfterTwoTries);
            EXPECT_EQ(portal.stats().value("remoteSessions").toUInt(), 0u);  // nothing left open
        }
    }
}

}  // namespace
}  // namespace talvex
