// The module's replies to a read as the main controller takes them: result lines (table ETX
// reply row "<index><v1><v2>...") for every configuration table and property replies
// ("PROP" ETX "key=value"), and the counts and row lists a select reply is cut into. Any
// text must be taken or refused without a crash; a read that failed leaves nothing to write;
// and the write lines built afterwards are each one command ended by its own CR LF only, so
// that no value from a module can end a command early and start another.
//
// Input: lines separated by LF; a line starting with "#" is a whole select reply (with "|"
// for its line breaks) cut into rows and counts, every other line a result line of the read.

#include "FuzzSupport.h"

#include "Connection.Commands.h"
#include "DBHelper.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Settings.h"

namespace {

struct TReadFixture {
    TFuzzInstallation Installation;
    std::unique_ptr<TDataModules> Modules;

    TReadFixture()
    {
        Modules = std::make_unique<TDataModules>();
        Modules->Main->SetProVersion();
        Modules->Main->SetWifiVersion();
    }
};

void CutReply(const QString& reply)
{
    int count = 0, capacity = 0;
    (void)Commands::ParseRowCount(reply, count, capacity);
    (void)Commands::ParseStatusCount(Commands::StripLineFeeds(reply), count, capacity);
    int last = 0;
    for (const QString& row : Commands::ReplyRows(Commands::StripLineFeeds(reply), &last)) {
        (void)Commands::RowIndexOf(row);
        (void)Commands::RowValues(row);
        const TReplyRow values(row);
        for (int i = 0; i < values.Count(); ++i)
            try {
                (void)values.Integer(i);
            } catch (const std::invalid_argument&) {
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TReadFixture* f = new TReadFixture;
    TdmMain& main = *f->Modules->Main;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList lines;
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')))
            CutReply(line.mid(1).replace(QLatin1Char('|'), QStringLiteral("\r\n")));
        else if (!line.isEmpty())
            lines << line;
    }

    main.InitBeforeRead();
    main.Settings()->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 2);
    main.ApplyReadResult(lines);
    Check(main.Settings()->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0);

    QStringList todos;
    try {
        todos = main.WriteLines(true);
    } catch (const TUnsafeValueError&) {
        // A value no command can carry: the write refuses it as a whole, which is sound.
    }
    if (!main.Settings()->AsBoolean(QStringLiteral("ENABLE_WRITE")))
        return 0;
    for (const QString& todo : todos) {
        const QString command = Commands::TodoCommand(todo);
        Check(command.endsWith(Commands::CRLF));
        Check(command.count(QLatin1Char('\r')) == 1 && command.count(QLatin1Char('\n')) == 1);
    }
    return 0;
}
