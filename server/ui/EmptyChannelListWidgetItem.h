#pragma once
// One card of the welcome panel: an icon, a title, a subtitle and an info line on a rounded frame
// whose outline lights up under the pointer. A click (a button released after it was pressed on
// the card) emits clicked().

#include <QFrame>
#include <QString>

class QLabel;

class EmptyChannelListWidgetItem : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString subtitle READ subtitle WRITE setSubtitle NOTIFY subtitleChanged)
    Q_PROPERTY(QString info READ info WRITE setInfo NOTIFY infoChanged)
    Q_PROPERTY(QString iconPath READ iconPath WRITE setIconPath NOTIFY iconPathChanged)
public:
    explicit EmptyChannelListWidgetItem(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);
    QString info() const { return m_info; }
    void setInfo(const QString& info);
    QString iconPath() const { return m_iconPath; }
    void setIconPath(const QString& iconPath);

    bool isHovered() const { return m_hover; }

signals:
    void clicked();
    void titleChanged(QString title);
    void subtitleChanged(QString subtitle);
    void infoChanged(QString info);
    void iconPathChanged(QString iconPath);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Stores a changed value, re-applies the style, repaints and announces it.
    bool change(QString& field, const QString& value);
    void restyle();

    QString m_title;
    QString m_subtitle;
    QString m_info;
    QString m_iconPath;
    bool m_hover = false;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QLabel* m_infoLabel = nullptr;
};
