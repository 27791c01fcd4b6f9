/*
 * Chooses a light or dark look for the application and gives it a matching palette.
 * portalColorScheme asks the desktop portal over the session bus. prefersDark weighs that answer
 * against the current palette, and applyDesktopLook applies the Fusion style and one of two fixed
 * palettes. contrastRatio and readableOn use WCAG relative luminance to adjust status colours
 * until they reach 4.5:1 against a background.
 */
#include "ui/DesktopLook.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace talvex {

namespace {

// A variant from the portal, unwrapped: Read (the older call) nests the value
// in one more variant than ReadOne does.
std::optional<ColorScheme> schemeFrom(QVariant value) {
    // Peels off up to three QDBusVariant wrappers, which covers the extra level that Read adds
    // over ReadOne.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // Only 0, 1 and 2 map to ColorScheme; a non-numeric value or anything above 2 counts as no
    // answer.
    if (!ok || scheme > 2) return std::nullopt;
    return static_cast<ColorScheme>(scheme);
}

std::optional<ColorScheme> readSetting(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), method);
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // The call blocks for at most one second; an error reply or a reply without arguments gives no
    // answer.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return schemeFrom(reply.arguments().front());
}

// The sRGB transfer curve: turns a 0–1 channel into linear light before the luminance weights are
// applied.
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Ordering by max and min makes the ratio symmetric; white on black gives (1 + 0.05) / (0 +
    // 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background) {
    if (contrastRatio(wanted, background) >= 4.5) return wanted;
    // Backgrounds with a luminance below 0.18 get a lighter colour, all others a darker one.
    const bool darkBackground = luminance(background) < 0.18;
    QColor c = wanted.toHsl();
    // Hue and saturation stay fixed while lightness moves 8 per step. Forty steps span more than
    // 0–255, so the loop ends once the ratio is reached or the lightness is clamped at an end.
    for (int step = 0; step < 40 && contrastRatio(c, background) < 4.5; ++step) {
        const int l = c.lightness();
        c.setHsl(c.hslHue(), c.hslSaturation(), darkBackground ? std::min(255, l + 8) : std::max(0, l - 8));
    }
    return c.toRgb();
}

std::optional<ColorScheme> portalColorScheme() {
    if (!QDBusConnection::sessionBus().isConnected()) return std::nullopt;
    // A ReadOne answer of noPreference is still an answer, so Read is only tried when ReadOne
    // gives nothing.
    if (auto scheme = readSetting(QStringLiteral("ReadOne"))) return scheme;
    return readSetting(QStringLiteral("Read"));
}

bool prefersDark(std::optional<ColorScheme> portal, const QPalette& palette) {
    if (portal == ColorScheme::dark) return true;
    if (portal == ColorScheme::light) return false;
    // With no portal preference, a window colour whose lightness is below 128 of 255 counts as
    // dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x24, 0x24, 0x27), base(0x1c, 0x1c, 0x1f), text(0xf2, 0xf2, 0xf4), button(0x33, 0x33, 0x38);
    const QColor accent(0x3b, 0x5b, 0xdb), muted(0x9a, 0x9a, 0xa2);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2e));
    p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x38));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8c, 0xa8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb3, 0x9d, 0xff));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x42));
    p.setColor(QPalette::Mid, QColor(0x2e, 0x2e, 0x33));
    p.setColor(QPalette::Dark, QColor(0x16, 0x16, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    // Disabled text in all three text roles uses the muted grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

QPalette lightPalette() {
    QPalette p;
    const QColor window(0xf6, 0xf6, 0xf7), base(Qt::white), text(0x1b, 0x1b, 0x1f), button(0xec, 0xec, 0xee);
    const QColor muted(0x6b, 0x6b, 0x73);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf2));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x3b, 0x5b, 0xdb));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x2f, 0x4a, 0xc0));
    p.setColor(QPalette::LinkVisited, QColor(0x6a, 0x3d, 0xc0));
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xe2, 0xe2, 0xe5));
    p.setColor(QPalette::Mid, QColor(0xc4, 0xc4, 0xc9));
    p.setColor(QPalette::Dark, QColor(0x9a, 0x9a, 0xa0));
    p.setColor(QPalette::Shadow, QColor(0x50, 0x50, 0x55));
    // As in the dark palette, disabled text in these roles uses the muted colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

bool applyDesktopLook() {
    // The desktop's choice is read before Talvex's palette replaces the application's palette;
    // otherwise the fallback would test Talvex's own window colour.
    const bool dark = prefersDark(portalColorScheme(), QApplication::palette());
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    return dark;
}

}  // namespace talvex
