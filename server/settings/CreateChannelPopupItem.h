/*
 * Couples texts and labels through the change signals, so setting a property is enough to update
 * the display. The highlight is computed from the parent's size, so the item has to sit directly
 * in the pop-up.
 */
#pragma once
// One entry of the channel type chooser: an icon, a title and a subtitle, highlighted under the
// pointer in the shape of the pop-up's rounded corners.

#include <QFrame>
#include <QString>

class QLabel;

class CreateChannelPopupItem : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString subtitle READ subtitle WRITE setSubtitle NOTIFY subtitleChanged)
    Q_PROPERTY(QString iconPath READ iconPath WRITE setIconPath NOTIFY iconPathChanged)
public:
    explicit CreateChannelPopupItem(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);
    QString iconPath() const { return m_iconPath; }
    void setIconPath(const QString& path);
    bool isHovered() const { return m_hovered; }

signals:
    void titleChanged(const QString& title);
    void subtitleChanged(const QString& subtitle);
    void iconPathChanged(const QString& path);
    void clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shared by the three setters: compares, stores into the given member and refreshes the style.
    // False means the value was equal and nothing was touched, so no signal may follow.
    bool changeProperty(QString& field, const QString& value);

    QString m_title;
    QString m_subtitle;
    QString m_iconPath;
    bool m_hovered = false;
    // The labels are children of the item, and Qt deletes them with it.
    QLabel* m_iconLabel;
    QLabel* m_titleLabel;
    QLabel* m_subtitleLabel;
};
