#pragma once
// The start-up picture shown while the forms and data modules are created.

#include <QWidget>

class TSplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit TSplashScreen(const QString& versionText);
protected:
    void paintEvent(QPaintEvent*) override;
private:
    QPixmap m_Picture;
};
