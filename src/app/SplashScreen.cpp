/*
 * Shows a fixed-size, frameless, always-on-top splash window. The constructor paints a gradient, a
 * title, a subtitle and the given version text into a 615×350 pixmap and centres the window on the
 * primary screen; paintEvent only copies that pixmap.
 */
#include "SplashScreen.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

TSplashScreen::TSplashScreen(const QString& versionText)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setFixedSize(615, 350);
    m_Picture = QPixmap(615, 350);
    QPainter p(&m_Picture);
    QLinearGradient g(0, 0, 615, 350);
    g.setColorAt(0, QColor(0x0b, 0x2a, 0x4a));
    g.setColorAt(1, QColor(0x1d, 0x6f, 0xa5));
    p.fillRect(m_Picture.rect(), g);
    p.setPen(Qt::white);
    QFont title = p.font();
    title.setPointSize(34);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 90, 615, 80), Qt::AlignCenter, QStringLiteral("novaSET PRO"));
    QFont small = p.font();
    small.setPointSize(11);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(0, 170, 615, 30), Qt::AlignCenter, QStringLiteral("Programming and maintenance tool"));
    // The 600-wide box leaves a 15-pixel margin to the right of the version text.
    p.drawText(QRect(0, 300, 600, 30), Qt::AlignRight | Qt::AlignVCenter, versionText);
    p.end();
    // Without a primary screen the window keeps its default position.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TSplashScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(rect(), m_Picture);   // stretched to the window
}
