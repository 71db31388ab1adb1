#pragma once
// The main window's commands that open files or menus: the count and configurator menus,
// export and import of configuration packages, firmware upload, saving a grid to a CSV file,
// the offline configurator, direct connect from the registry and the row commands of the
// inputs and mobile-device pages. The simple commands stay in the window's dispatcher.

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QActionGroup;
class QIODevice;
class QMenu;
class TGridView;
class TfrmChangePasswordDlg;
class TfrmIncfDlg;
class TfrmMain;
class TfrmWuxNextAuthParamsDlg;

// What a file dialog is asked for; tests answer it without a dialog.
struct TFileRequest {
    bool Save = false;
    QString Caption;
    QString Folder;
    QString Filter;          // Qt filter text, entries separated by ";;"
    QString ProposedName;    // file name only
    QString DefaultSuffix;   // without the dot
};

class TMainCommands : public QObject {
    Q_OBJECT
public:
    explicit TMainCommands(TfrmMain& main);

    // Attaches the drop-down menus to the command bar's buttons.
    void AttachMenus();
    // Gives the pages the dialogs their buttons open.
    void AttachPages();
    void Localize();

    // The count chosen in the count menu: "10", "20" or "all".
    QString CountText() const;
    QMenu* CountMenu() const { return m_CountMenu; }
    QMenu* ConfiguratorMenu() const { return m_ConfiguratorMenu; }
    // True when the configurator menu's "novaSet Next" entry (not the installer one) is chosen.
    bool ConfiguratorAsNext() const;

    // Runs the command when it is one of this unit's; false otherwise.
    bool Execute(const QString& action);

    void Export();
    void Import();
    void FirmwareUpload();
    void SaveToFile();
    void Configurator();
    void DirectConnect();
    void Follow(bool queryOnly);
    void ChangePassword(bool superAdmin);
    void WuxNextAccount();
    // The directory's devices; choosing one fills its connection and shows the mode.
    void WuxNextDevices();

    // Returns the chosen path, or empty when the user cancelled.
    std::function<QString(const TFileRequest&)> ChooseFile;

    // Writes the grid's visible columns in their order and its data rows in their shown order:
    // one header row, RFC 4180 quoting with the given separator, CR LF line ends, UTF-8.
    static bool WriteGridCsv(const TGridView& grid, QIODevice& out, QChar separator = QLatin1Char(';'));
    // The header of a firmware file: its first 48 bytes up to the first zero byte; false when
    // the file holds fewer than 48 bytes.
    static bool FirmwareHeader(const QByteArray& first48, QString* header);
    // "yyyyMMdd_HHmmss" of the local time, the proposed names' prefix.
    static QString TimeStampName();

private:
    QString Choose(const TFileRequest& request);
    void StoreWorkFolder(const QString& path);
    QString WorkFolder() const;
    void UploadWithBackup(const QString& path);
    bool RowCommand(const QString& action);

    TfrmMain& m_Main;
    QMenu* m_CountMenu = nullptr;
    QActionGroup* m_CountGroup = nullptr;
    QAction* m_Count[3] = {};
    QMenu* m_ConfiguratorMenu = nullptr;
    QActionGroup* m_ConfiguratorGroup = nullptr;
    QAction* m_ConfiguratorNext = nullptr;
    QAction* m_ConfiguratorInstaller = nullptr;
    // Dialogs, created on first use and kept.
    TfrmChangePasswordDlg* m_ChangePasswordDlg = nullptr;
    TfrmWuxNextAuthParamsDlg* m_WuxNextAuthParamsDlg = nullptr;
    TfrmIncfDlg* m_IncfDlg = nullptr;
};
