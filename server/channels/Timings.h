#pragma once
// Every delay of the channels, jobs and workers in one place. The defaults are the production
// values; tests shorten them so that a retry or a relaunch does not take half a minute.

struct ChannelTimings
{
    int jobCoolOffMs = 30000;            // a failed job waits this long before its retry
    int workerStartCheckMs = 30000;      // a launched worker must report within this
    int workerBackoffMinuteMs = 60000;   // one "minute" of the crash back-off
    int jobTimeoutMs = 300000;           // a job on a worker, no cloud tools
    int jobTimeoutCloudMs = 660000;      // with background or glasses-glare removal
    int jobTimeoutUpscaleMs = 1500000;   // with AI upscale
    int dismissKillMs = 660000;          // a dismissed worker is killed by then at the latest
    int rescanIntervalMs = 60000;        // a running hot folder is scanned at least this often
    int watcherDelayMs = 1000;           // scan after a change notification
    int afterScanMs = 2000;              // scan again after a completed scan
    int recentlyFinishedMs = 10000;      // a finished input is not queued again within this
    int triggerFolderDelayMs = 1000;     // trigger folders are completed this long after a job
    int zeroSizeWaitSeconds = 30;        // a file last seen empty is looked at again after this
    int bgKeyRetryPauseMs = 30000;       // a failed background re-upload is not tried again within this

    static ChannelTimings& current();
};
