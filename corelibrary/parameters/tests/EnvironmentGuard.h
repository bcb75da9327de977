#pragma once
// Lets a test run as another product (the partner product's branches) or in plug-in mode, and puts
// the product id and the plug-in flag back when it ends.

#include "environment/Environment.h"

#include <QByteArray>

namespace paramtest {

class EnvironmentGuard {
public:
    EnvironmentGuard() : m_hadProduct(Environment::productId() != nullptr), m_product(Environment::productId()), m_plugin(Environment::isPhotoshopPlugin()) {}
    ~EnvironmentGuard()
    {
        Environment::setProductId(m_hadProduct ? m_product.constData() : nullptr);
        Environment::setIsPhotoshopPlugin(m_plugin);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void bePartnerProduct() { Environment::setProductId("Halcyra Photo"); }

private:
    bool m_hadProduct;
    QByteArray m_product;
    bool m_plugin;
};

} // namespace paramtest
