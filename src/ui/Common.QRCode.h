#pragma once
// QR codes (level L, byte mode, UTF-8 text without an ECI header) drawn one pixel per module,
// dark modules black, light modules and the quiet zone white.

#include <QImage>
#include <QString>

class TQRCodeGenerator {
public:
    // A null image for empty text or text that does not fit.
    static QImage GenerateQRCode(const QString& text, int quietZone = 4);
};
