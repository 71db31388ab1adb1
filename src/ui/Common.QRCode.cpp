#include "Common.QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

QImage TQRCodeGenerator::GenerateQRCode(const QString& text, int quietZone)
{
    if (text.isEmpty())
        return {};
    quietZone = std::clamp(quietZone, 0, 100);
    const QByteArray data = text.toUtf8();
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_L),
        QRcode_free);
    if (!code)
        return {};
    const int side = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + quietZone, y + quietZone, qRgb(0, 0, 0));
    return image;
}
