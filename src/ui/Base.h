#pragma once
// The base of every window: logged creation and closing, the initialisation phase, the grids
// with their stored layouts and pop-up menu, the stored window position, the screen-update
// lock, foldable layout groups and the shared editor validators. From the first window on, lists
// and number boxes anywhere take the mouse wheel only while they have the focus. A mixin beside the Qt class
// of the form (QMainWindow for the main window, QDialog for dialogs).

#include <QGroupBox>
#include <QList>
#include <QPointer>
#include <QString>

class QLineEdit;
class QSpinBox;
class QWidget;
class TGridView;

enum TFormMode { fmDisabled, fmConnected, fmDisconnected };
enum TEditState { esBrowse, esAppend, esClone, esModify };

// A layout group whose caption folds and unfolds it when it is foldable.
class TLayoutGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TLayoutGroup(const QString& captionConstant, bool foldable = true, QWidget* parent = nullptr);
    const QString& CaptionConstant() const { return m_CaptionConstant; }
    bool Foldable() const { return m_Foldable; }
    bool Folded() const { return m_Folded; }
    void SetFolded(bool folded);
    // The caption with one blank before and after (kept when already there).
    static QString PaddedCaption(const QString& caption);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_CaptionConstant;
    bool m_Foldable;
    bool m_Folded = false;
};

class TfrmBase {
public:
    explicit TfrmBase(QWidget* form);
    virtual ~TfrmBase();
    TfrmBase(const TfrmBase&) = delete;
    TfrmBase& operator=(const TfrmBase&) = delete;

    QString FormName() const;
    bool InitPhase() const { return m_InitPhase; }

    // Creation and closing; DoAfterCreated is run once by the creator after the data modules.
    void FormCreate();
    virtual void DoAfterCreated();
    void FormClose();

    // Grids: the form lists its views; the base stores and restores them in the layouts folder.
    virtual void RegisterGridViews() {}
    void RegisterGridView(TGridView* view);
    const QList<TGridView*>& GridViews() const { return m_GridViews; }
    TGridView* ActiveGridView() const { return m_ActiveGridView; }
    virtual void RestoreGridSettings();
    virtual void StoreGridSettings();
    virtual void DeleteGridSettings();
    // Folder + "/" + view name + ".ini"; failures are logged and skipped.
    bool RestoreGridSettingsFromFile(TGridView* view, const QString& folder);
    bool StoreGridSettingsToFile(TGridView* view, const QString& folder);
    bool DeleteGridSettingsFromFile(TGridView* view, const QString& folder);
    static QString LayoutsFolder();   // under the per-user data folder

    // Window position in the local settings file.
    void SaveFormPosition(const QString& section);
    void RestoreFormPosition(const QString& section);
    void DeleteFormPosition(const QString& section);

    // Screen-update lock: taken only when free, released only by its owner.
    bool LockPainting(quint8 owner);
    bool UnlockPainting(quint8 owner);
    quint8 Locker() const { return m_Locker; }

    // Pads the caption of every layout group under root; after every language change.
    static void PrepareLayoutGroups(QWidget* root);

    // Validators: an identifier of exactly `length` characters ("InvalidIdentifier" otherwise,
    // which sets the validation error); numbers without "-", ",", ".", "e", "E" typed, and
    // clamped into the editor's range.
    bool ValidateExactLength(QLineEdit* editor, int length);
    static void FilterNumberKeys(QWidget* editor);
    static int ValidateNumber(const QString& text, int minimum, int maximum, bool nullable = false);

    bool m_HasValidationError = false;

protected:
    QWidget* Form() const { return m_Form; }
    // The widget whose painting the lock stops; the form by default.
    virtual QWidget* PaintTarget() const { return m_Form; }
    bool m_InitPhase = true;
    quint8 m_Locker = 0;

private:
    QWidget* m_Form;
    QList<TGridView*> m_GridViews;
    TGridView* m_ActiveGridView = nullptr;   // a grid of this form, alive as long as the form
};
