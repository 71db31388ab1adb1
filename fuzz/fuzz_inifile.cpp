// Ini files are shared with other tools and edited by hand: any bytes must read without a
// crash, and every read must fall back to its default.
#include "Common.IniFile.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.flush();
    TIniFile ini(file.fileName());
    for (const QString& section : ini.Sections())
        for (const QString& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key);
            (void)ini.ReadInteger(section, key, 7);
            (void)ini.ReadBool(section, key, true);
        }
    (void)ini.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Logging"), 1);
    return 0;
}
