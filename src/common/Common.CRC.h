#pragma once
// The three checksums of the module's links. None applies a final XOR: the result is the
// register itself, so a caller can chain calls by passing a result back as the next start.

#include <QString>

#include <cstdint>

class TCrcCalculator {
public:
    // Binary link frames: polynomial 0x1021, most significant bit first (XMODEM at start 0).
    static uint16_t GetCRC16(const uint8_t* buffer, uint32_t count, uint16_t start);

    // Cloud relay messages: polynomial 0xD5, most significant bit first (DVB-S2 at start 0).
    static uint8_t GetCRC8(const uint8_t* buffer, uint16_t count, uint8_t start);

    // CRC-8 of the UTF-8 bytes of the text from start 0. The relay keeps a 16-bit length, so
    // more than 65535 bytes throws std::range_error.
    static uint8_t GetCRC8(const QString& text);

    // Kestrel server messages: reflected polynomial 0xA001 over the single-byte (Latin-1) form of
    // the text (ARC at start 0).
    static uint16_t GetKestrelCRC16(const QString& data, uint16_t startCRC);
};
