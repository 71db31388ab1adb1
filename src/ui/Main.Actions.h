#pragma once
// Every command of the main window in one collection: name, caption constant, icon, default
// shortcut (the desktop's standard key where one exists), the tag that marks the commands a
// running operation disables, and the order of the command bar.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QWidget;

class TMainActions : public QObject {
    Q_OBJECT
public:
    explicit TMainActions(QWidget* owner);

    QAction* Get(const QString& name) const;
    QAction* operator[](const QString& name) const { return Get(name); }
    const QList<QAction*>& All() const { return m_All; }
    // The command bar's buttons, left to right, without the About button aligned right.
    QStringList CommandBarOrder() const;
    QStringList PageActions() const;   // the navigation actions in page order

    // Tag 1: disabled while an operation runs; 2: disabled by DisableActions.
    static int Tag(const QAction* action);
    static void SetTag(QAction* action, int tag);

    // Captions, tooltips ("caption (shortcut)") and icons in the current language.
    void Localize();
    static QIcon Icon(const QString& freedesktopName);

private:
    QAction* Add(const QString& name, const QString& captionConstant, const QString& icon, const QKeySequence& key,
                 int tag);

    QWidget* m_Owner;
    QHash<QString, QAction*> m_ByName;
    QList<QAction*> m_All;
};
