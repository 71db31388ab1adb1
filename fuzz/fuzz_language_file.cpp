// Language files ("*.lng" in the Localization folder) are dropped in by users and translators:
// any bytes must be read or refused without a crash. A file that is taken switches the texts,
// every text then looks up to something that is never empty, a message's "%s" placeholders
// fill without a crash, and returning to the built-in language gives back the built-in texts.

#include "FuzzSupport.h"

#include "Common.Messages.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString builtIn = [] {
        FuzzApplication();
        return Msg(QStringLiteral("LoadCfgFileError"));
    }();
    const QString file = FuzzFile(QStringLiteral("Fuzz.lng"), FuzzBytes(data, size));

    TLanguageInfo info;
    QHash<QString, QString> texts;
    const bool read = TMessages::ReadLanguageFile(file, info, &texts);
    Check(!read || info.Id > 0);
    const QList<TLanguageInfo> scanned = TMessages::ScanLanguages(FuzzFolder().path());
    Check(scanned.size() == (read ? 1 : 0));

    TMessages& messages = TMessages::Instance();
    if (read && info.Id != TMessages::DefaultLanguageId) {
        Check(messages.SetLanguage(info.Id, file));
        Check(messages.CurrentLanguage() == info.Id);
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            Check(!Msg(it.key()).isEmpty() || it.key().isEmpty());
            (void)FormatMsg(it.key(), {QStringLiteral("a"), QStringLiteral("%s"), QStringLiteral("c")});
        }
    }
    Check(messages.SetLanguage(TMessages::DefaultLanguageId));
    Check(Msg(QStringLiteral("LoadCfgFileError")) == builtIn);
    return 0;
}
