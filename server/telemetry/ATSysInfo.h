#pragma once
// A snapshot of facts about the machine for the telemetry reports: processor, memory, operating
// system, locale and displays. A fact that cannot be read keeps its previous value.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ATSysInfo
{
public:
    void GetSysInfo();

    int cpuCount() const { return m_cpuCount; }
    const std::string& cpuName() const { return m_cpuName; }
    const std::string& cpuVendor() const { return m_cpuVendor; }
    int cpuBits() const { return m_cpuBits; }
    int64_t ramTotalMiB() const { return m_ramTotalMiB; }
    const std::string& osName() const { return m_osName; }
    const std::string& osVersion() const { return m_osVersion; }
    int osBits() const { return m_osBits; }
    const std::string& localeCountry() const { return m_localeCountry; }
    const std::string& localeLanguage() const { return m_localeLanguage; }
    const std::vector<std::pair<int32_t, int32_t>>& displayGeometries() const { return m_displays; }
    uint64_t timestamp() const { return m_timestamp; }

private:
    int m_cpuCount = 0;
    std::string m_cpuName;
    std::string m_cpuVendor;
    int m_cpuBits = 0;
    int64_t m_ramTotalMiB = 0;
    std::string m_osName;
    std::string m_osVersion;
    int m_osBits = 0;
    std::string m_localeCountry;
    std::string m_localeLanguage;
    std::vector<std::pair<int32_t, int32_t>> m_displays;   // width, height in pixels
    uint64_t m_timestamp = 0;
};

// The telemetry clock: microseconds since 1970-01-01 UTC times 1000 (nanoseconds whose last three
// digits are 0), the form every event and report carries.
uint64_t telemetryTimestamp();
