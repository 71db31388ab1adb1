/*
 * Computes the three link checksums bit by bit without tables. GetCRC16 and GetCRC8 shift left and
 * test the top bit, while GetKestrelCRC16 shifts right and tests the low bit of the register XOR
 * the data bit. Each returns the raw register, so its result can serve as the next start.
 */
#include "Common.CRC.h"

#include <QByteArray>

#include <limits>
#include <stdexcept>

uint16_t TCrcCalculator::GetCRC16(const uint8_t* buffer, uint32_t count, uint16_t start)
{
    uint16_t crc = start;
    for (uint32_t i = 0; i < count; ++i) {
        // The byte enters the top eight bits of the register, as the most-significant-bit-first
        // form needs.
        crc ^= static_cast<uint16_t>(buffer[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint8_t TCrcCalculator::GetCRC8(const uint8_t* buffer, uint16_t count, uint8_t start)
{
    uint8_t crc = start;
    for (uint16_t i = 0; i < count; ++i) {
        crc ^= buffer[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0xD5) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

uint8_t TCrcCalculator::GetCRC8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The count parameter is 16-bit, so a longer text would be cut silently without this check.
    if (bytes.size() > std::numeric_limits<uint16_t>::max())
        throw std::range_error("CRC-8 text longer than 65535 UTF-8 bytes");
    return GetCRC8(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint16_t>(bytes.size()), 0);
}

uint16_t TCrcCalculator::GetKestrelCRC16(const QString& data, uint16_t startCRC)
{
    const QByteArray bytes = data.toLatin1();
    uint16_t crc = startCRC;
    for (const char c : bytes) {
        uint8_t b = static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected form: data bits are taken lowest first, each compared with the register's
            // low bit.
            if ((crc ^ b) & 0x01)
                crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001);
            else
                crc = static_cast<uint16_t>(crc >> 1);
            b >>= 1;
        }
    }
    return crc;
}
