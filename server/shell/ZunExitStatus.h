#pragma once
// The exit status of the server executable, turned into the process's exit code by toInt.

class ZunExitStatus
{
public:
    enum Value : int {
        Delivered = 0,             // the message was handed to the running server (also a normal end)
        UnusedArguments = 1,       // the server was started with arguments but without "--cli"
        MissingChannelOrPath = 2,  // channel and path are not both given, and no manifest
        ManifestNotParsed = 3,     // the manifest failed the local check; it was still delivered
        NoServer = 4,              // no server ran and none was to be started, or starting one failed
        NotReceived = 5,           // the message was not handed over before the wait ran out
    };

    constexpr ZunExitStatus(Value value) : m_value(value) {}
    constexpr bool operator==(const ZunExitStatus& other) const { return m_value == other.m_value; }

private:
    friend constexpr int toInt(const ZunExitStatus& status);
    int m_value;
};

constexpr int toInt(const ZunExitStatus& status) { return status.m_value; }
