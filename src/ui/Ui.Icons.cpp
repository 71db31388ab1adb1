#include "Ui.Icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QStyle>
#include <QStyleOption>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace {

const QString kPrefix = QStringLiteral(":/icons/");

// The bundled pictures are one-colour symbolic drawings; these are the colours they are drawn in.
const QByteArray kDrawnColours[] = {"#2e3436", "#2e3434", "#474747"};

QString BundledPath(const QString& name)
{
    InitIconResources();
    return kPrefix + name + QStringLiteral(".svg");
}

// Draws the recoloured picture at the size it is asked for, when it is first asked for: the
// window holds some sixty commands and pages, and drawing each at every size up front cost
// more than half of building the window.
class TSvgIconEngine : public QIconEngine {
public:
    explicit TSvgIconEngine(const QByteArray& svg) : m_Svg(svg) {}

    QIconEngine* clone() const override { return new TSvgIconEngine(*this); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty())
            return {};
        const QString key = QStringLiteral("%1x%2:%3").arg(size.width()).arg(size.height()).arg(int(mode));
        if (const auto hit = m_Cache.constFind(key); hit != m_Cache.cend())
            return *hit;
        QPixmap drawn(size);
        drawn.fill(Qt::transparent);
        QSvgRenderer renderer(m_Svg);
        QPainter painter(&drawn);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        painter.end();
        // The disabled and selected looks are the style's, as for any other picture.
        if (mode == QIcon::Disabled || mode == QIcon::Selected) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
        }
        (void)state;
        m_Cache.insert(key, drawn);
        return drawn;
    }

private:
    QByteArray m_Svg;
    QHash<QString, QPixmap> m_Cache;
};

QIcon BundledIcon(const QString& name)
{
    const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    const QByteArray colour = text.name(QColor::HexRgb).toLatin1();
    // The same picture serves several commands: read and recolour each file once a colour.
    static QHash<QString, QByteArray> recoloured;
    const QString key = name + QLatin1Char('|') + QLatin1String(colour);
    auto hit = recoloured.constFind(key);
    if (hit == recoloured.cend()) {
        QFile file(BundledPath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray svg = file.readAll();
        for (const QByteArray& drawn : kDrawnColours)
            svg.replace(drawn, colour);
        if (!QSvgRenderer(svg).isValid())
            return {};
        hit = recoloured.insert(key, svg);
    }
    return QIcon(new TSvgIconEngine(*hit));
}

} // namespace

QIcon UiIcon(const QString& freedesktopName)
{
    if (freedesktopName.isEmpty())
        return {};
    if (QIcon::hasThemeIcon(freedesktopName))
        return QIcon::fromTheme(freedesktopName);
    return BundledIcon(freedesktopName);
}

bool UiIconBundled(const QString& freedesktopName)
{
    return !freedesktopName.isEmpty() && QFile::exists(BundledPath(freedesktopName));
}

QStringList UiIconBundledNames()
{
    InitIconResources();
    QStringList names;
    for (const QString& file : QDir(kPrefix).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}
