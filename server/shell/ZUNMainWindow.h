#pragma once
// The server's main window and the owner of every long-lived service of the server process: the
// worker pool, the channel manager, the preset managers, the logger on its own thread, the remote
// listener, the manifest throttle, the timers and the telemetry session. It loads presets, crop
// presets and channels, hands jobs to idle workers (ZUNMainWindowDispatch.cpp), turns messages
// from the listener and from second starts into work (ZUNMainWindowIntake.cpp), records usage
// events (ZUNMainWindowTelemetry.cpp) and shuts everything down in order. Its visible side is the
// channel table over the settings drawer (ZUNMainWindowForm.cpp) and the menu bar
// (ZUNMainWindowMenus.cpp). Main thread, except the Logger.

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

#include "ui/V4RunningDialog.h"

#include <string>

class ATApp;
class ATConfig;
class Channel;
class ChannelManager;
class ChannelSettingsWidget;
class ChannelsWidget;
class DrawerWidget;
class CropPresetFileSystemSynchronizer;
class CropPresetManager;
class Job;
class Logger;
class ManifestThrottler;
class MarkChannel;
class NewCliMarkPathMessage;
class NewManifestMessage;
class Preset;
class PresetFileSystemSynchronizer;
class PresetManager;
class PresetManagerLookup;
class ProcessMonitor;
class QAction;
class QLocalSocket;
class QThread;
class QTimer;
class Worker;
class WorkerManager;
class ZunMessage;
class ZunTcpServer;

class ZUNMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ZUNMainWindow(QWidget* parent = nullptr);
    // The size the window opens with, within the screen.
    static QSize defaultSize() { return QSize(880, 1024); }
    // Where a window of `geometry` (its own area, without the frame) goes so that its frame lies
    // within `available`: its size bounded by the room the frame leaves, but never below
    // `minimum`, and moved no further than needed.
    static QRect fittedGeometry(const QRect& available, const QMargins& frame, const QRect& geometry,
                                const QSize& minimum);
    // Once the window manager has framed the shown window, it is fitted into the screen's
    // available area frame and all (once; the user's moves and sizes are theirs afterwards).
    void keepFrameOnScreen();
    ~ZUNMainWindow() override;

    // The first preset of the "Universal" category group as the channels load found it.
    static Preset* defaultApplyingSceneDetectionPreset();

    WorkerManager* workerManager() const { return m_workerManager; }
    ChannelManager* channelManager() const { return m_channelManager; }
    PresetManager* presetManager() const { return m_presetManager; }
    CropPresetManager* cropPresetManager() const { return m_cropPresetManager; }
    // What the channels ask of the two preset managers.
    PresetManagerLookup* presetLookup() const { return m_presetLookup; }
    Logger* logger() const { return m_logger; }
    ZunTcpServer* tcpServer() const { return m_tcpServer; }
    ManifestThrottler* manifestThrottler() const { return m_manifestThrottler; }
    ATApp* telemetrySession() const { return m_telemetrySession; }
    const QList<QSharedPointer<Job>>& deferredJobList() const { return deferredJobs; }

    // The dispatcher: the only road of jobs from the channels to the workers.
    void assignNextJob(Worker* worker);
    void assignJobsToIdleWorkers();

    void processNewCliMarkPath(NewCliMarkPathMessage* message);
    void processNewManifest(NewManifestMessage* message);
    MarkChannel* getChannel(const QString& name);
    void processRaiseMainWindow();

    void logHealthCheck();

    // The older-server watch: every enabled channel pauses while a copy of the server's name from
    // another location runs, and exactly those start again when it ends.
    void setupV4ProcessMonitor();
    // The program name the watch looks for, "Lumivo Fleetrun" unless set before the window is
    // built: tests give each process a name of its own, so that a copy one test starts does not
    // pause the servers of the tests running beside it.
    static QString olderServerProcessName();
    static void setOlderServerProcessName(const QString& name);
    void onV4ProcessStarted();
    void onV4ProcessStopped();
    // A sender (the command line, a second start, a remote client) asks for the target channel to
    // start. While an older server runs, the start waits for its end like the channels the watch
    // paused; returns whether the channel was started now.
    bool startChannelForSender(MarkChannel* channel);
    ProcessMonitor* processMonitor() const { return m_processMonitor; }
    // The preset migrations' messages ("We've updated some presets", "We've updated some AI
    // models") show in message boxes on a display; under the offscreen platform no one could close
    // a modal box, so there they only reach the log. The platform judged is Qt's own unless set
    // before the window is built: tests, which run offscreen, steer it to see the boxes.
    static bool presetMessagesInBoxes(const QString& platformName);
    static QString presetMessagePlatform();
    static void setPresetMessagePlatform(const QString& platformName);
    V4RunningDialog* v4RunningDialog() const { return m_v4RunningDialog; }

    // The window's form.
    ChannelsWidget* channelsWidget() const { return m_channelsWidget; }
    DrawerWidget* drawerFrame() const { return m_drawerFrame; }
    ChannelSettingsWidget* channelSettingsWidget() const { return m_channelSettingsWidget; }
    QAction* pauseChannelAction() const { return m_channelAction; }

    // An imported channel's name made unique against the held channels and `namesTaken` (the other
    // channels of the same file), and its folders laid out afresh under "channelDefaultPath".
    void ensureUniqueChannel(Channel* channel, const QStringList& namesTaken = QStringList());

public slots:
    void showAboutDialog();
    void showSettingsDialog();
    void setSelectedChannel(Channel* channel);
    void importSettings();
    void exportSettings();
    void importChannel();
    void appEventTriggered(std::string category, std::string name);
    void appNumEventTriggered(std::string category, std::string name, double value);
    void appTxtEventTriggered(std::string category, std::string name, std::string text);
    void receivedSingleAppMessage(unsigned int instanceId, QByteArray message, QLocalSocket* socket);
    void sendJobsCountEvent(bool force);
    void sendJobsCountEvent();
    void processMessage(ZunMessage* message);

protected:
    bool event(QEvent* event) override;
    void loadPresets();
    void loadCropPresets();
    void loadChannels();
    // Copies a channels file that did not read whole beside it and says so in the log.
    void keepDamagedChannelsFile(const QString& path, const QString& damage);
    // Shows the settings drawer for the channel, or hides it for none.
    void setCurrentChannel(Channel* channel);

private:
    void buildForm();
    void wireTableAndDrawer();
    void wireDrawerServices();
    void wireSelection();
    void wireDrawerActions();
    void wireSaving();
    void createMenuBar();
    void dropDeferredJobsOf(Channel* channel);
    void shutDownServices();

    WorkerManager* m_workerManager = nullptr;
    ChannelManager* m_channelManager = nullptr;
    PresetManager* m_presetManager = nullptr;
    CropPresetManager* m_cropPresetManager = nullptr;
    PresetManagerLookup* m_presetLookup = nullptr;
    QList<QSharedPointer<Job>> deferredJobs;
    QThread* m_loggerThread = nullptr;
    Logger* m_logger = nullptr;
    PresetFileSystemSynchronizer* m_presetSynchronizer = nullptr;
    CropPresetFileSystemSynchronizer* m_cropPresetSynchronizer = nullptr;
    ATConfig* m_telemetryReports = nullptr;
    ATApp* m_telemetrySession = nullptr;
    QTimer* m_jobCountTimer = nullptr;
    QTimer* m_healthCheckTimer = nullptr;
    QByteArray m_instanceMessageBuffer;
    ZunTcpServer* m_tcpServer = nullptr;
    ManifestThrottler* m_manifestThrottler = nullptr;
    ChannelsWidget* m_channelsWidget = nullptr;
    DrawerWidget* m_drawerFrame = nullptr;
    ChannelSettingsWidget* m_channelSettingsWidget = nullptr;
    QAction* m_channelAction = nullptr;
    QMetaObject::Connection m_channelActionConnection;
    ProcessMonitor* m_processMonitor = nullptr;
    QPointer<V4RunningDialog> m_v4RunningDialog;
    QList<QPointer<Channel>> m_pausedByWatch;
    bool m_olderServerRunning = false;
    // Dispatch calls in progress: a call that would nest is served from the event loop instead.
    int m_dispatchDepth = 0;
    // Set by keepFrameOnScreen until the frame is known and the window fitted.
    bool m_fitFrameWhenKnown = false;

    static Preset* m_defaultApplyingSceneDetectionPreset;
};
