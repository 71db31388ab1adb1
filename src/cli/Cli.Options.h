#pragma once
// The command line of the headless program: which command, on which module, with what output.
// Parsing never touches the core, so a usage error costs nothing and says at once what is wrong.

#include <QString>
#include <QStringList>

// The program's exit codes (also listed by --help and in the manual page).
enum TExitCode {
    ecDone = 0,          // the command did its job
    ecUsage = 1,         // bad command line
    ecNoConnection = 2,  // no module reached (none found, link not available, module refused)
    ecPassword = 3,      // password missing, refused or blocked
    ecFailed = 4,        // the module answered ERROR or the job failed
    ecBadFile = 5,       // bad file (package, firmware)
    // The WUX.Next directory's own endings (a wrong password is ecPassword, an unreachable
    // directory ecNoConnection).
    ecAccountBlocked = 10,  // the directory blocks the user or the company
    ecCertificate = 11,     // the directory's certificate is not trusted
    ecTimeout = 12,         // the directory did not answer in time
    ecServerError = 13,     // the directory failed: its internal error, an HTTP error, no JSON
    ecUnknownDevice = 14,   // no such device in the directory, or none it gives a connection for
};

struct TCliOptions {
    QString Command;              // info, read, write, ...
    QStringList Arguments;        // the command's own arguments (files, registry verb, names)
    bool Json = false;

    // Connection.
    bool Simulator = false;
    QStringList ScenarioFiles;    // one simulated module per --simulator; empty text: default
    QString Device;               // --device: which USB module
    bool AllUsb = false;          // fleet: every USB module
    QStringList Modules;          // fleet: registry entries
    QString NetworkMode;          // relay, qiv, kestrel, udp when one was asked for
    QString NetworkAddress;       // its HOST:PORT (relay, qiv, kestrel) or IP[:PORT] (udp)
    QString ModuleName;           // --module NAME
    QString PasswordFile;
    int TimeoutMs = 30000;        // connect limit
    bool TimeoutGiven = false;

    // Command options.
    QString Output;               // read -o
    bool DryRun = false;          // write --dry-run
    bool CompareModule = false;   // diff --module
    bool Watch = false;           // status --watch
    bool Follow = false;          // events --follow
    int Last = 10;                // events, debug-log: how many of the newest
    bool All = false;             // events, debug-log: all of them
    bool Yes = false;             // factory-reset
    QString Level;                // password --level admin|super
    // registry add
    QString Server;
    QString Identifier;
    QString Group;                // --group: the QIV server password (group)
    QString Comment;
    // directory: the account (each one defaults to the window's stored WUX.Next account)
    QString DirectoryAddress;     // HOST[:PORT]
    QString Company;
    QString User;
    QString CaFile;
    bool PasswordStdin = false;   // the directory password is the first line of standard input

    bool Help = false;
    bool Version = false;
    QString Error;                // usage error, one line
};

TCliOptions ParseCliOptions(const QStringList& arguments);
QString CliHelpText();
QString CliVersionText();
