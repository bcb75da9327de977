#pragma once
// A local HTTPS cloud service for the tests of the cloud editors: started on port 0 with the run's
// trusted certificate, named in the program's cloud settings while a test runs and forgotten after.

#include "CloudTestSupport.h"
#include "testsupport/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace settingstest {

class LocalCloudService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloudtest::trustedCertificate().valid());
        server = std::make_unique<HttpsTestServer>(cloudtest::trustedCertificate());
        ASSERT_TRUE(server->start());
        cloudtest::useCloudSettings(server->host(), cloudtest::trustedCertificate().certificateFile);
    }
    void TearDown() override { cloudtest::useCloudSettings(QString(), QString()); }

    std::unique_ptr<HttpsTestServer> server;
};

}  // namespace settingstest
