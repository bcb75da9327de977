#pragma once
// A frame that holds one content widget and slides it open and shut by animating its own minimum
// height; while open it follows the content's height at once.

#include <QFrame>
#include <QPointer>

class DrawerWidget : public QFrame
{
    Q_OBJECT
public:
    explicit DrawerWidget(QWidget* parent = nullptr);

    QWidget* contentWidget() const { return m_content; }
    // The minimum height recorded at the first expand (0 until then).
    int collapsedHeight() const { return m_collapsedHeight; }

    // Length of both slides, in milliseconds.
    static constexpr int AnimationMs = 300;

public slots:
    void expand();
    void collapse();

signals:
    void expanded();
    void collapsed();

protected:
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateMinimumHeight(int from, int to, void (DrawerWidget::*done)());

    QPointer<QWidget> m_content;
    int m_collapsedHeight = 0;
};
