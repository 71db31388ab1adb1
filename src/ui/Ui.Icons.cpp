#include "Ui.Icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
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

QIcon BundledIcon(const QString& name)
{
    QFile file(BundledPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    const QByteArray colour = text.name(QColor::HexRgb).toLatin1();
    for (const QByteArray& drawn : kDrawnColours)
        svg.replace(drawn, colour);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    // Pixmaps at the sizes toolbars, menus and the navigation ask for; QIcon scales between
    // them and derives the disabled look itself.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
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
