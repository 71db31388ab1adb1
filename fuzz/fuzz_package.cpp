// Configuration packages as the user loads them: whole zip archives (any names, sizes, methods,
// encryption, identification file) through the main controller. Whatever the file: the load
// gives one of its result codes, the tables are left sound, at most one message is shown,
// and nothing stays behind in the program's temporary folder.
//
// Input: an archive as it is when it starts with "PK"; otherwise members that the target packs
// itself (so that the fuzzer reaches the names, the identification file and the table files
// behind the encryption): pieces separated by "\n==", each a name line and the member's bytes.
// A first byte "!" packs them with another password.

#include "FuzzSupport.h"

#include "Common.Deployment.h"
#include "Common.MemTable.h"
#include "Common.Zip.h"
#include "ConfigPackage.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Settings.h"

#include <QDir>

namespace {

struct TPackageFixture {
    TFuzzInstallation Installation;
    std::unique_ptr<TDataModules> Modules;
    int Messages = 0;

    TPackageFixture()
    {
        Modules = std::make_unique<TDataModules>();
        Modules->Main->ShowMessage = [this](TMessageType, const QString&) { ++Messages; };
        Modules->Main->SetProVersion();
        Modules->Main->SetWifiVersion();
    }
};

QByteArray PackMembers(const QByteArray& input)
{
    const bool otherPassword = input.startsWith('!');
    const QString password = otherPassword ? QStringLiteral("not the package password")
                                           : TDeployment::Instance().Value(TDeployment::kPackagePassword);
    const QString archive = FuzzFolder().filePath(QStringLiteral("packed.zip"));
    {
        TZipWriter w(archive, password);
        int count = 0;
        qsizetype at = otherPassword ? 1 : 0;
        while (at <= input.size() && count < 80) {
            qsizetype end = input.indexOf("\n==", at);
            if (end < 0)
                end = input.size();
            const QByteArray piece = input.mid(at, end - at);
            const qsizetype nl = piece.indexOf('\n');
            const QString name = QString::fromUtf8(nl < 0 ? piece : piece.left(nl));
            const QByteArray data = nl < 0 ? QByteArray() : piece.mid(nl + 1);
            // Names libzip itself cannot store are left out: the packing is not what is fuzzed.
            try {
                w.AddData(name, data);
                ++count;
            } catch (const std::exception&) {
            }
            at = end + 3;
        }
        try {
            w.Close();
        } catch (const std::exception&) {
            return QByteArray();
        }
    }
    QFile f(archive);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TPackageFixture* fixture = new TPackageFixture;
    const QByteArray input = FuzzBytes(data, size);
    const QByteArray archive = input.startsWith("PK") ? input : PackMembers(input);
    const QString file = FuzzFile(QStringLiteral("package.nspcfg"), archive);

    TdmMain& main = *fixture->Modules->Main;
    fixture->Messages = 0;
    const int result = main.LoadCfgFromFile(file);
    Check(result >= TConfigPackage::lrLoaded && result <= TConfigPackage::lrOtherVersion);
    Check(fixture->Messages <= 1);
    Check((fixture->Messages == 1) == (result == TConfigPackage::lrFailed));
    const TApplicationManager& manager = *fixture->Installation.Manager;
    Check(!manager.m_Importing && !manager.m_InitPhase);
    Check(QDir(manager.TempPath()).isEmpty());
    for (const TConfigPackage::TMember& m : TConfigPackage::Members())
        Check(m.Table->Active() && m.Table->State() == TDataSetState::dsBrowse);
    if (result == TConfigPackage::lrFailed)
        Check(!main.Settings()->AsBoolean(QStringLiteral("IMPORT")));
    // The next input starts from the tables a fresh program has (a failed load has just
    // brought them there itself).
    if (result != TConfigPackage::lrFailed)
        main.Init(true);
    return 0;
}
