#pragma once
// Helpers shared by the environment tests: the identities of the two programs and a guard that
// puts the product id and environment variables back after a test.

#include "environment/Environment.h"
#include "QtPrinters.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdlib>

namespace envtest {

inline void beServer()
{
    Environment::initApp("Lumivo", "Lumivo Fleetrun v5", "6.2.0.3399");
    Environment::setProductId("Lumivo Fleetrun v5");
}

inline void beWorker()
{
    Environment::initApp("Lumivo", "Raviduvudeve", "6.2.0.3399");
    Environment::setProductId("Lumivo Deskvane v3");
}

// Restores an environment variable to its value at construction.
class EnvVarGuard {
public:
    explicit EnvVarGuard(const char* name) : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}
    ~EnvVarGuard()
    {
        if (m_was)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    void set(const char* value) { qputenv(m_name, value); }
    void unset() { qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_was;
    QByteArray m_value;
};

} // namespace envtest
