#pragma once
// Asks for the folders of a copy of a hot-folder channel: two hot folders must not watch the same
// input folder. Shows the wizard's hot-folder folder page set up from the source channel and,
// when the user confirms, writes the chosen folders into the copy. It makes no copy itself.

#include <QDialog>

class Channel;
class ChannelManager;
class QFrame;
class QLabel;
class QStackedWidget;

class DuplicateChannelDialog : public QDialog
{
    Q_OBJECT
public:
    DuplicateChannelDialog(const Channel* source, const QString& name, ChannelManager* channelManager,
                           QWidget* parent = nullptr);

    void fillChannel(Channel* channel);
    bool hasError() const;

public slots:
    bool validateCurrentPage();
    void updateErrorBar(const QString& error);
    void setHasError(bool hasError);

private:
    QFrame* m_topBar;
    QLabel* m_title;
    QStackedWidget* m_stack;
};
