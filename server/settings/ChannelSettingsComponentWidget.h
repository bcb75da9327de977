#pragma once
// The contract every channel-setting editor, tab page and wizard page keeps: a container moves
// values from a channel into its editors with readChannel, back into a channel with fillChannel,
// asks validate() for the first problem as a finished sentence (empty for none), and follows the
// user's edits through one stream of channelSettingsChanged signals.

#include <QList>
#include <QString>
#include <QWidget>

class Channel;
class QAbstractButton;

class ChannelSettingsComponentWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChannelSettingsComponentWidget(QWidget* parent = nullptr);

    // Opacity the editors give the controls that their on/off switch disables.
    static constexpr double DimmedOpacity = 0.25;

    // Enables every listed widget and removes its graphics effect, or disables it and dims it with
    // a fresh opacity effect, which replaces (and destroys) whatever effect it had.
    static void updateChildWidgetsOpacity(bool enabled, const QList<QWidget*>& widgets, double opacity);
    // Keeps the listed widgets enabled and undimmed exactly while the enabler is checked, from now
    // on; the list is copied, so widgets added later are not covered.
    static void initAutoEnabling(QAbstractButton* enabler, const QList<QWidget*>& widgets);

public slots:
    // Shows the channel's values; leaves the channel as it is.
    virtual void readChannel(const Channel* channel) = 0;
    // Writes the shown values into the channel through its setters and touches nothing else, so
    // that it may be repeated and run on a throw-away duplicate.
    virtual void fillChannel(Channel* channel) = 0;
    // The first problem as a complete translated sentence; an empty string when all is well.
    virtual QString validate();

signals:
    // The user changed a value; true asks the container to validate at once.
    void channelSettingsChanged(bool forceValidation = false);
};
