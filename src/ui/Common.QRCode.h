#pragma once
// QR codes (level L, byte mode, UTF-8 text without an ECI header, the smallest version that
// holds the text) drawn one pixel per module, dark modules black, light modules and the quiet
// zone white; and the picture files made of them.

#include <QImage>
#include <QString>

class QPrinter;

class TQRCodeGenerator {
public:
    static constexpr int PictureSide = 500;

    // A null image for empty text or text that does not fit.
    static QImage GenerateQRCode(const QString& text, int quietZone = 4);
    // Draws the text's QR code into `image`, resizing it; false (and a null image) when empty.
    static bool GenerateQRCode(const QString& text, QImage& image, int quietZone = 4);

    // The picture stretched onto a 500 x 500 square, sharp module edges kept.
    static QImage Stretched(const QImage& qr, int side = PictureSide);
    // Saves the picture by the file's extension: ".png" as PNG, ".svg" as a drawing of the
    // modules, anything else as a 500 x 500 Windows bitmap. False with the reason on failure.
    static bool SavePicture(const QImage& qr, const QString& fileName, QString* error = nullptr);
    // Draws the picture centred on the printer's page, as large as fits.
    static bool PrintPicture(const QImage& qr, QPrinter& printer);
};
