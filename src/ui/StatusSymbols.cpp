#include "ui/StatusSymbols.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

#include <array>
#include <utility>

// The resources live in a static library: register them before first use
// (this macro cannot be used inside a namespace).
static void initIconResources() { Q_INIT_RESOURCE(talvex_icons); }

namespace talvex {

namespace {

struct SymbolRow {
    std::string_view symbol;
    std::string_view themeName;
};

constexpr std::array<SymbolRow, 4> kSymbols = {{
    {"mic.fill", "media-record"},
    {"waveform", "audio-input-microphone"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"pause.fill", "media-playback-pause"},
}};

// The last resort when no SVG support is installed: a plain filled circle.
QIcon paintedDot() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x3b, 0x5b, 0xdb));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(3, 3, 16, 16);
    painter.end();
    return QIcon(pixmap);
}

// Our drawing from the resources, or nothing when it cannot be rendered.
QIcon drawnIcon(const QString& resource) {
    if (!QFile::exists(resource)) return {};
    QIcon icon(resource);
    if (icon.isNull() || icon.pixmap(22, 22).isNull()) return {};
    return icon;
}

void ensureResources() {
    static const bool loaded = [] {
        initIconResources();
        return true;
    }();
    (void)loaded;
}

}  // namespace

std::string_view themeIconName(std::string_view symbolName) {
    for (const auto& row : kSymbols)
        if (row.symbol == symbolName) return row.themeName;
    return {};
}

QIcon statusSymbolIcon(std::string_view symbolName) {
    ensureResources();
    const QIcon drawn = drawnIcon(":/icons/" + QString::fromUtf8(symbolName.data(), static_cast<int>(symbolName.size())) +
                                  ".svg");
    const std::string_view theme = themeIconName(symbolName);
    if (!theme.empty()) {
        const QString name = QString::fromUtf8(theme.data(), static_cast<int>(theme.size()));
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name, drawn);
    }
    if (!drawn.isNull()) return drawn;
    return applicationIcon();
}

QIcon applicationIcon() {
    ensureResources();
    if (QIcon::hasThemeIcon("io.github.talvex.Talvex")) return QIcon::fromTheme("io.github.talvex.Talvex");
    QIcon drawn = drawnIcon(":/icons/io.github.talvex.Talvex.svg");
    return drawn.isNull() ? paintedDot() : drawn;
}

}  // namespace talvex
