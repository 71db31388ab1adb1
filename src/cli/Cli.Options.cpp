/*
 * Turns the command line into TCliOptions and holds the version and help texts. Tokens that the
 * parser would misread are rewritten first, and password arguments are refused outright.
 * QCommandLineParser then parses the rest and the values are copied into the options. Help and
 * version return before any check. After that the command and option combinations are validated,
 * and o.Error keeps only the first problem found; a non-empty Error is what callers see as
 * failure.
 */
#include "Cli.Options.h"

#include <QCommandLineParser>

namespace {

// Any first positional argument outside this list is rejected as an unknown command.
const QStringList kCommands = {"info", "read", "write", "diff", "status", "events", "debug-log", "firmware",
                               "restart", "factory-reset", "password", "registry", "directory"};

// Network links whose transports are not part of this build.
const QStringList kNetworkModes = {"relay", "qiv", "kestrel", "udp"};

} // namespace

// Four build macros joined by dots after the program name.
QString CliVersionText()
{
    return QStringLiteral("novaset %1.%2.%3.%4")
        .arg(NOVASET_VERSION_MAJOR).arg(NOVASET_VERSION_FEATURE).arg(NOVASET_VERSION_FIX).arg(NOVASET_VERSION_BUILD);
}

// Printed as it stands. The directory JSON shapes listed here match the keys written by
// DeviceObject and ConnectInfo.
QString CliHelpText()
{
    return QStringLiteral(R"(usage: novaset [connection options] COMMAND [arguments] [--json]

Programs and reads novaSET modules from scripts, on the same core as the window.

Commands:
  info                          module type, generation, identifier, firmware, privilege level
  read -o FILE.nspcfg           read the whole configuration and save it as a package
  write FILE.nspcfg [--dry-run] write a package to the module (a full rewrite, as after an import)
        [--all-usb | --modules NAME,NAME]   the same package to several modules, one after another
  diff A.nspcfg [B.nspcfg | --module]       differences per table, row and field
  status [--watch]              the module's status (and its changes until interrupted)
  events [--last N | --all] [--follow]      the event log (and new events until interrupted)
  debug-log [--last N | --all]  the module's stored debug log
  firmware FILE.vf4             upload firmware (a backup package is saved first)
  restart                       restart the module
  factory-reset --yes           reset the module to its factory configuration
  password --level admin|super  change a module password (read from the terminal or standard input)
  registry list                 registered modules and servers
  registry show NAME            one module
  registry add NAME --server SERVER --id IDENTIFIER [--comment TEXT]
  registry remove NAME
  directory list                the devices of the company's WUX.Next directory account
  directory connect-info DEVICE the link, server and identifier to reach a device (by id or
                                serial number), with the novaset options that connect to it

Connection options:
  --usb                         a module on USB (the default)
  --device NAME                 which USB module, by the device name that --all-usb lists
  --simulator[=scenario.json]   a simulated module in process (repeat for several)
  --relay HOST:PORT --id SIMID, --qiv HOST:PORT --group TEXT --id HHH,
  --kestrel HOST:PORT --id MAC, --udp IP, --module NAME
                                network links; kestrel's MAC is six hex pairs,
                                AA:BB:CC:DD:EE:FF; --module NAME is a registry entry,
                                reached through its server
  --password-file FILE          the administrator password (first line of FILE)
  --timeout MS                  how long to wait for the module (default 30000)
The administrator password comes from NOVASET_PASSWORD, --password-file, the registry entry's
stored password (--module, --modules), or a prompt without echo when standard input is a
terminal.

Directory options (default: the WUX.Next account stored by the window):
  --address HOST[:PORT]         the directory service (HTTPS only; port 443 unless given)
  --company NAME, --user NAME   the directory account
  --ca-file FILE                CA certificates (PEM) trusted besides the system's store
  --password-stdin              read the directory password as one line of standard input
  --timeout MS                  how long to wait for each answer (default 20000)
The directory password comes from --password-stdin, NOVASET_DIRECTORY_PASSWORD, the stored
account, or a prompt without echo when standard input is a terminal; never from an argument.
  directory list --json:  {"directory": "HOST:PORT", "devices": [{"id", "serialNumber",
    "deviceType", "firmwareVersion", "accountNumbers": [], "iccs": [], "blocked", "suspended"}]}
  directory connect-info --json:  {"device", "serialNumber", "link": "qiv"|"kestrel", "host",
    "port", "server": "HOST:PORT", "identifier", "groupRequired", "groupServer",
    "arguments": [novaset connection options]}

Output:
  --json                        one JSON document (JSON Lines with --watch and --follow)
  A progress bar goes to standard error when it is a terminal.

Exit codes:
  0  done
  1  usage error
  2  no connection (no module found, link not available, module refused)
  3  password missing, refused or blocked
  4  the module answered ERROR or the job failed
  5  bad file (package, firmware)
  10 directory: the user or the company is blocked
  11 directory: its certificate is not trusted
  12 directory: no answer in time
  13 directory: the service failed (internal error, HTTP error, not JSON)
  14 directory: unknown device, or one it gives no connection for
)");
}

// Never throws or exits; every failure is reported through o.Error with the fields parsed so far.
TCliOptions ParseCliOptions(const QStringList& arguments)
{
    TCliOptions o;
    // "--simulator" takes its scenario only after "=": a bare one must not swallow the command.
    // "diff A --module" compares with the connected module; "--module NAME" names a registry
    // entry. A "--module" with no name after it is the first.
    QStringList args;
    // "novaset --simulator info" becomes "--simulator= info", so info stays the command. "diff
    // a.nspcfg --module" or "--module --json" becomes "--compare-module", while "--module NAME"
    // stays as given.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--simulator"))
            args << QStringLiteral("--simulator=");
        else if (a == QLatin1String("--module") && (i + 1 == arguments.size() || arguments[i + 1].startsWith(QLatin1Char('-'))))
            args << QStringLiteral("--compare-module");
        else
            args << a;
    }

    // A password in the clear on the command line would stay in the shell's history and the
    // process list: say where it goes instead.
    for (const QString& a : std::as_const(args))
        if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password="))) {
            // The match is exact or on "--password=", so --password-file and --password-stdin are
            // not caught here.
            o.Error = QStringLiteral("passwords are never given as arguments: use NOVASET_PASSWORD or --password-file for "
                                     "the module, NOVASET_DIRECTORY_PASSWORD or --password-stdin for the directory");
            return o;
        }

    QCommandLineParser p;
    // "-help" is read as "--help" rather than as the letters h, e, l, p.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Options after the command still count, as in "novaset info --json", rather than turning into
    // positional arguments.
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Options given a third argument take a value; the others are plain switches.
    const QCommandLineOption help({"h", "help"}, "help");
    const QCommandLineOption version("version", "version");
    const QCommandLineOption json("json", "json");
    const QCommandLineOption usb("usb", "usb");
    const QCommandLineOption device("device", "device", "name");
    const QCommandLineOption simulator("simulator", "simulator", "scenario");
    const QCommandLineOption relay("relay", "relay", "host:port");
    const QCommandLineOption qiv("qiv", "qiv", "host:port");
    const QCommandLineOption kestrel("kestrel", "kestrel", "host:port");
    const QCommandLineOption udp("udp", "udp", "ip");
    const QCommandLineOption id("id", "id", "identifier");
    const QCommandLineOption group("group", "group", "text");
    const QCommandLineOption module("module", "module", "name");
    const QCommandLineOption compareModule("compare-module", "compare with the module");
    const QCommandLineOption passwordFile("password-file", "password file", "file");
    const QCommandLineOption timeout("timeout", "timeout", "ms");
    const QCommandLineOption output({"o", "output"}, "output", "file");
    const QCommandLineOption dryRun("dry-run", "dry run");
    const QCommandLineOption allUsb("all-usb", "all usb");
    const QCommandLineOption modules("modules", "modules", "names");
    const QCommandLineOption watch("watch", "watch");
    const QCommandLineOption follow("follow", "follow");
    const QCommandLineOption last("last", "last", "n");
    const QCommandLineOption all("all", "all");
    const QCommandLineOption yes("yes", "yes");
    const QCommandLineOption level("level", "level", "admin|super");
    const QCommandLineOption server("server", "server", "name");
    const QCommandLineOption comment("comment", "comment", "text");
    const QCommandLineOption address("address", "directory address", "host:port");
    const QCommandLineOption company("company", "directory company", "name");
    const QCommandLineOption user("user", "directory user", "name");
    const QCommandLineOption caFile("ca-file", "directory CA file", "file");
    const QCommandLineOption passwordStdin("password-stdin", "directory password from standard input");
    p.addOptions({help, version, json, usb, device, simulator, relay, qiv, kestrel, udp, id, group, module, compareModule,
                  passwordFile, timeout, output, dryRun, allUsb, modules, watch, follow, last, all, yes, level,
                  server, comment, address, company, user, caFile, passwordStdin});
    // On a parse error (unknown option, missing value) nothing else is filled.
    if (!p.parse(args)) {
        // Qt's sentence ends with a full stop; the help hint follows it on the same line.
        o.Error = p.errorText();
        // "Unknown option 'x'." becomes "Unknown option 'x'", so the caller's hint can follow on
        // the same line.
        if (o.Error.endsWith(QLatin1Char('.')))
            o.Error.chop(1);
        return o;
    }
    // Help and version skip every later check, so "novaset --help bogus" still prints the help.
    o.Help = p.isSet(help);
    o.Version = p.isSet(version);
    if (o.Help || o.Version)
        return o;
    o.Json = p.isSet(json);
    o.Device = p.value(device);
    o.Simulator = p.isSet(simulator);
    o.ScenarioFiles = p.values(simulator);
    // When several network options are given, the last in this list order is kept in NetworkMode
    // and NetworkAddress.
    for (const QString& mode : kNetworkModes)
        if (p.isSet(mode)) {
            o.NetworkMode = mode;
            o.NetworkAddress = p.value(mode);
        }
    o.ModuleName = p.value(module);
    o.PasswordFile = p.value(passwordFile);
    // A bad timeout is recorded but parsing goes on, so Command is still filled before the error
    // is returned below. TimeoutGiven is set even for a bad value.
    if (p.isSet(timeout)) {
        bool ok = false;
        o.TimeoutMs = p.value(timeout).toInt(&ok);
        o.TimeoutGiven = true;
        if (!ok || o.TimeoutMs <= 0)
            o.Error = QStringLiteral("--timeout needs a number of milliseconds above 0");
    }
    o.Output = p.value(output);
    o.DryRun = p.isSet(dryRun);
    o.AllUsb = p.isSet(allUsb);
    // "a,,b" gives ["a","b"]; a value made only of commas gives an empty list.
    if (p.isSet(modules))
        o.Modules = p.value(modules).split(QLatin1Char(','), Qt::SkipEmptyParts);
    o.Watch = p.isSet(watch);
    o.Follow = p.isSet(follow);
    o.All = p.isSet(all);
    // Like --timeout: zero, negative or non-numeric values record an error and parsing continues.
    if (p.isSet(last)) {
        bool ok = false;
        o.Last = p.value(last).toInt(&ok);
        if (!ok || o.Last <= 0)
            o.Error = QStringLiteral("--last needs a number above 0");
    }
    o.Yes = p.isSet(yes);
    o.Level = p.value(level);
    o.Server = p.value(server);
    o.Identifier = p.value(id);
    o.Group = p.value(group);
    o.Comment = p.value(comment);
    o.DirectoryAddress = p.value(address);
    o.Company = p.value(company);
    o.User = p.value(user);
    o.CaFile = p.value(caFile);
    o.PasswordStdin = p.isSet(passwordStdin);

    const QStringList positional = p.positionalArguments();
    // An earlier error such as a bad --timeout takes precedence over "no command given".
    if (positional.isEmpty()) {
        if (o.Error.isEmpty())
            o.Error = QStringLiteral("no command given");
        return o;
    }
    o.Command = positional.first();
    o.Arguments = positional.mid(1);
    // Deferred value errors are returned here, once Command and Arguments are filled.
    if (!o.Error.isEmpty())
        return o;
    if (!kCommands.contains(o.Command)) {
        o.Error = QStringLiteral("unknown command \"%1\"").arg(o.Command);
        return o;
    }
    // Only the first failed check sets the error, so later checks cannot overwrite a more specific
    // earlier message.
    const auto need = [&](bool ok, const QString& text) {
        if (!ok && o.Error.isEmpty())
            o.Error = text;
    };
    // Outside diff a bare --module can only be a registry entry with its name forgotten.
    if (p.isSet(compareModule) && o.Command != QLatin1String("diff") && o.Error.isEmpty())
        o.Error = QStringLiteral("--module needs a registry entry's name");
    const int modes = int(p.isSet(usb)) + int(o.Simulator) + int(!o.NetworkMode.isEmpty()) + int(!o.ModuleName.isEmpty());
    need(modes <= 1, QStringLiteral("choose one of --usb, --simulator, --relay, --qiv, --kestrel, --udp, --module"));
    need(!(o.AllUsb && !o.Modules.isEmpty()), QStringLiteral("choose either --all-usb or --modules"));
    need(!(o.All && p.isSet(last)), QStringLiteral("choose either --last N or --all"));
    const QString& c = o.Command;
    if (c == QLatin1String("read")) {
        need(!o.Output.isEmpty(), QStringLiteral("read needs -o FILE.nspcfg"));
        need(o.Arguments.isEmpty(), QStringLiteral("read takes no further arguments; the package goes to -o FILE"));
    } else if (c == QLatin1String("write")) {
        need(o.Arguments.size() == 1, QStringLiteral("write needs one package: novaset write FILE.nspcfg"));
    } else if (c == QLatin1String("diff")) {
        // "diff a b" compares two packages, and "diff a --module" compares one package with the
        // connected module; any other count fails.
        o.CompareModule = p.isSet(compareModule);
        need((o.Arguments.size() == 2 && !o.CompareModule) || (o.Arguments.size() == 1 && o.CompareModule),
             QStringLiteral("diff needs A.nspcfg and either B.nspcfg or --module"));
    } else if (c == QLatin1String("firmware")) {
        need(o.Arguments.size() == 1, QStringLiteral("firmware needs one file: novaset firmware FILE.vf4"));
    } else if (c == QLatin1String("password")) {
        need(o.Level == QLatin1String("admin") || o.Level == QLatin1String("super"),
             QStringLiteral("password needs --level admin or --level super (the new password is read, never given)"));
        need(o.Arguments.isEmpty(), QStringLiteral("password takes no argument: the new password is read from the terminal or standard input, never given as an argument"));
    } else if (c == QLatin1String("factory-reset")) {
        need(o.Yes, QStringLiteral("factory-reset erases the module's configuration: confirm with --yes"));
    } else if (c == QLatin1String("registry")) {
        // show and remove need exactly a name; add also needs --server and --id.
        const QString verb = o.Arguments.value(0);
        need(QStringList{"list", "show", "add", "remove"}.contains(verb),
             QStringLiteral("registry needs list, show NAME, add NAME or remove NAME"));
        if (verb == QLatin1String("show") || verb == QLatin1String("remove"))
            need(o.Arguments.size() == 2, QStringLiteral("registry %1 needs the module's name").arg(verb));
        if (verb == QLatin1String("add")) {
            need(o.Arguments.size() == 2, QStringLiteral("registry add needs the module's name"));
            need(!o.Server.isEmpty() && !o.Identifier.isEmpty(), QStringLiteral("registry add needs --server SERVER and --id IDENTIFIER"));
        }
    } else if (c == QLatin1String("directory")) {
        // Only list and connect-info pass; the argument counts are then checked per verb.
        const QString verb = o.Arguments.value(0);
        need(verb == QLatin1String("list") || verb == QLatin1String("connect-info"),
             QStringLiteral("directory needs list or connect-info DEVICE"));
        if (verb == QLatin1String("list"))
            need(o.Arguments.size() == 1, QStringLiteral("directory list takes no further arguments"));
        if (verb == QLatin1String("connect-info"))
            need(o.Arguments.size() == 2, QStringLiteral("directory connect-info needs one device, by its id or serial number"));
        // The directory is reached over HTTPS, so connection options are refused here.
        need(modes == 0, QStringLiteral("directory works without a module: leave out the connection options"));
    } else {
        // The remaining commands, such as info, status, events, restart and factory-reset, take
        // options only.
        need(o.Arguments.isEmpty(), QStringLiteral("%1 takes no arguments").arg(c));
    }
    // Directory options on any other command are an error rather than being silently ignored.
    if (c != QLatin1String("directory"))
        need(o.DirectoryAddress.isEmpty() && o.Company.isEmpty() && o.User.isEmpty() && o.CaFile.isEmpty() && !o.PasswordStdin,
             QStringLiteral("--address, --company, --user, --ca-file and --password-stdin work with directory only"));
    // The multi-module options apply to write only.
    if (c != QLatin1String("write"))
        need(!o.AllUsb && o.Modules.isEmpty(), QStringLiteral("--all-usb and --modules work with write only"));
    return o;
}
