#include "ui/StatusSymbols.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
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

// idle, dictating, meeting recording, processing, paused, error.
constexpr std::array<SymbolRow, 6> kSymbols = {{
    {"waveform", "audio-input-microphone-symbolic"},
    {"mic.fill", "microphone-sensitivity-high-symbolic"},
    {"record.circle", "media-record-symbolic"},
    {"hourglass", "content-loading-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
}};

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The last resort when no SVG support is installed: a plain filled circle in
// the same mid-tone as the drawings.
QPixmap paintedDot(const QSize& size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x3b, 0x5b, 0xdb));
    painter.setPen(Qt::NoPen);
    const int side = std::min(size.width(), size.height());
    painter.drawEllipse(QRectF((size.width() - side) / 2.0 + side * 0.12, (size.height() - side) / 2.0 + side * 0.12,
                               side * 0.76, side * 0.76));
    painter.end();
    return pixmap;
}

// Our drawing from the resources, or nothing when it cannot be rendered.
QIcon drawnIcon(const QString& resource) {
    if (!QFile::exists(resource)) return {};
    QIcon icon(resource);
    if (icon.isNull() || icon.pixmap(22, 22).isNull()) return {};
    return icon;
}

// Our pixels under a theme icon's name: QIcon::name() (what a StatusNotifierItem
// sends as IconName) is the theme's, every pixmap is ours.
class NamedDrawingEngine : public QIconEngine {
public:
    NamedDrawingEngine(QString name, QIcon drawing) : name_(std::move(name)), drawing_(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (drawing_.isNull()) return paintedDot(size);
        return drawing_.pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QIconEngine* clone() const override { return new NamedDrawingEngine(name_, drawing_); }
    QString key() const override { return QStringLiteral("NamedDrawingEngine"); }
    QString iconName() override { return name_; }
    bool isNull() override { return false; }

private:
    QString name_;
    QIcon drawing_;
};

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

std::vector<std::string_view> statusSymbolNames() {
    std::vector<std::string_view> names;
    for (const auto& row : kSymbols) names.push_back(row.symbol);
    return names;
}

QIcon statusSymbolIcon(std::string_view symbolName) {
    ensureResources();
    const std::string_view theme = themeIconName(symbolName);
    if (theme.empty()) return applicationIcon();
    const QIcon drawn = drawnIcon(":/icons/" + qstr(symbolName) + ".svg");
    const QString name = qstr(theme);
    return QIcon(new NamedDrawingEngine(QIcon::hasThemeIcon(name) ? name : QString(), drawn));
}

QIcon applicationIcon() {
    ensureResources();
    if (QIcon::hasThemeIcon("io.github.talvex.Talvex")) return QIcon::fromTheme("io.github.talvex.Talvex");
    QIcon drawn = drawnIcon(":/icons/io.github.talvex.Talvex.svg");
    return drawn.isNull() ? QIcon(new NamedDrawingEngine(QString(), QIcon())) : drawn;
}

}  // namespace talvex
