/*
 * Turns text into a QR code image with libqrencode, then saves or prints that image.
 * GenerateQRCode encodes the UTF-8 bytes at level L and paints one pixel per module onto a white
 * square padded by the quiet zone. The other functions take that image as input and give a null
 * image or false when it is null.
 */
#include "Common.QRCode.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QSvgGenerator>

#include <qrencode.h>

#include <algorithm>
#include <memory>

QImage TQRCodeGenerator::GenerateQRCode(const QString& text, int quietZone)
{
    if (text.isEmpty())
        return {};
    // Example: -3 becomes 0 and 250 becomes 100, which bounds the image size.
    quietZone = std::clamp(quietZone, 0, 100);
    const QByteArray data = text.toUtf8();
    // Version 0 asks for the smallest version that holds the data; 8-bit data carry no ECI.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_L),
        QRcode_free);
    if (!code)
        return {};
    // Example: a 21-module code with quiet zone 4 gives a 29 x 29 image.
    const int side = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + quietZone, y + quietZone, qRgb(0, 0, 0));
    return image;
}

bool TQRCodeGenerator::GenerateQRCode(const QString& text, QImage& image, int quietZone)
{
    image = GenerateQRCode(text, quietZone);
    return !image.isNull();
}

QImage TQRCodeGenerator::Stretched(const QImage& qr, int side)
{
    if (qr.isNull())
        return {};
    return qr.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool TQRCodeGenerator::SavePicture(const QImage& qr, const QString& fileName, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (qr.isNull())
        return fail(QStringLiteral("no picture"));
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setFileName(fileName);
        svg.setSize(QSize(PictureSide, PictureSide));
        // The view box is in source pixels, so each pixel becomes one square of the 500-unit
        // drawing.
        svg.setViewBox(QRect(0, 0, qr.width(), qr.height()));
        QPainter p;
        if (!p.begin(&svg))
            return fail(QStringLiteral("cannot write ") + fileName);
        p.fillRect(QRect(0, 0, qr.width(), qr.height()), Qt::white);
        for (int y = 0; y < qr.height(); ++y)
            for (int x = 0; x < qr.width(); ++x)
                if (qr.pixel(x, y) == qRgb(0, 0, 0))
                    p.fillRect(QRect(x, y, 1, 1), Qt::black);
        p.end();
        return QFileInfo::exists(fileName) ? true : fail(QStringLiteral("cannot write ") + fileName);
    }
    // Any suffix other than png, including none, writes BMP.
    const char* format = suffix == QLatin1String("png") ? "PNG" : "BMP";
    if (!Stretched(qr).save(fileName, format))
        return fail(QStringLiteral("cannot write ") + fileName);
    return true;
}

bool TQRCodeGenerator::PrintPicture(const QImage& qr, QPrinter& printer)
{
    if (qr.isNull())
        return false;
    QPainter p;
    if (!p.begin(&printer))
        return false;
    const QRect page = p.viewport();
    // Example: a 600 x 900 viewport gives side 400, placed 100 from the left and (900 - 400) / 4 =
    // 125 from the top.
    const int side = std::min(page.width(), page.height()) * 2 / 3;
    const QRect target(page.x() + (page.width() - side) / 2, page.y() + (page.height() - side) / 4, side, side);
    // Without smoothing, the scaled modules keep sharp edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, qr);
    return p.end();
}
