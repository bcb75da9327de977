/*
 * Checks what depends on which program is running: product checks, window title, update and
 * tracking addresses, and help pages. Two pieces of global state drive the answers, the product id
 * and Qt's application name, and a test may set one without the other to see which decides. Some
 * addresses also depend on environment variables, which a guard restores.
 */
#include "EnvTestSupport.h"
#include "environment/Environment.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using envtest::EnvVarGuard;

namespace {

// Returns to the server identity after each test, since both the product id and Qt's application
// name outlive it.
class EnvIdentityTest : public ::testing::Test {
protected:
    void TearDown() override { envtest::beServer(); }
};

struct ProductCase {
    const char* id;   // null: never set
    bool fleetrun, deskvane, atelion, halcyra, halcyraAMC;
};

// Each row lists the only check that may answer true. The row in lower case matches nothing, and
// both versions of Atelion and both of Halcyra Photo count as the same product.
const ProductCase kProducts[] = {
    {nullptr, false, false, false, false, false},
    {"Lumivo Fleetrun v5", true, false, false, false, false},
    {"lumivo fleetrun v5", false, false, false, false, false},
    {"Lumivo Deskvane v3", false, true, false, false, false},
    {"Lumivo Atelion v3", false, false, true, false, false},
    {"Lumivo Atelion v5", false, false, true, false, false},
    {"Halcyra Photo", false, false, false, true, false},
    {"Halcyra Photo 2", false, false, false, true, false},
    {"Halcyra Manager", false, false, false, false, true},
    {"unsupported", false, false, false, false, false},
};

TEST_F(EnvIdentityTest, ProductChecksCompareTheWholeIdCaseSensitively)
{
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.id ? c.id : "(not set)");
        Environment::setProductId(c.id);
        EXPECT_EQ(Environment::isFleetrun(), c.fleetrun);
        EXPECT_EQ(Environment::isDeskvane(), c.deskvane);
        EXPECT_EQ(Environment::isAtelion(), c.atelion);
        EXPECT_EQ(Environment::isHalcyra(), c.halcyra);
        EXPECT_EQ(Environment::isHalcyraAMC(), c.halcyraAMC);
        // An id that was never set reads as "unsupported" here, so this text cannot tell that case
        // from a product really named so.
        EXPECT_EQ(Environment::getLMVProductID(), QString(c.id ? c.id : "unsupported"));
    }
}

// Overwriting the caller's buffer must not reach the stored id, so callers may pass short-lived
// text. Passing null clears the id again.
TEST_F(EnvIdentityTest, ProductIdIsACopy)
{
    char buffer[] = "Lumivo Fleetrun v5";
    Environment::setProductId(buffer);
    buffer[0] = 'X';
    EXPECT_STREQ(Environment::productId(), "Lumivo Fleetrun v5");
    Environment::setProductId(nullptr);
    EXPECT_EQ(Environment::productId(), nullptr);
}

// The worker's application name differs from its product id, so neither can be derived from the
// other.
TEST_F(EnvIdentityTest, InitAppSetsQtIdentity)
{
    envtest::beWorker();
    EXPECT_EQ(QCoreApplication::organizationName(), "Lumivo");
    EXPECT_EQ(QCoreApplication::applicationName(), "Raviduvudeve");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "6.2.0.3399");
}

// The title is display text and can differ from the id: "Lumivo Atelion v5" is shown as v6 and
// "Halcyra Photo" as "Halcyra Photo 2". Product checks must therefore use the id.
TEST_F(EnvIdentityTest, WindowTitleAndVersion)
{
    envtest::beServer();
    EXPECT_EQ(Environment::windowTitle(), "Lumivo Fleetrun v5");
    Environment::setProductId("Lumivo Atelion v5");
    EXPECT_EQ(Environment::windowTitle(), "Lumivo Atelion v6");
    Environment::setProductId("Halcyra Photo");
    EXPECT_EQ(Environment::windowTitle(), "Halcyra Photo 2");
    EXPECT_EQ(Environment::lvversion(), 6);
}

TEST_F(EnvIdentityTest, CoreLibraryCategory)
{
    EXPECT_STREQ(Environment::CoreLibrary().categoryName(), "core.lib");
    // Comparing addresses shows that every call hands out the same category object.
    EXPECT_EQ(&Environment::CoreLibrary(), &Environment::CoreLibrary());
}

TEST_F(EnvIdentityTest, TotalRamMatchesProcMeminfo)
{
    QFile meminfo("/proc/meminfo");
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const QByteArray first = meminfo.readLine();   // "MemTotal:  N kB"
    // Skips the 9 characters of "MemTotal:" and takes the first word of the rest, so "MemTotal:
    // 16000000 kB" gives 16000000, or 16384000000 bytes below. A line of another form would give 0
    // and fail the comparison.
    const quint64 kib = first.mid(9).simplified().split(' ').value(0).toULongLong();
    const quint64 ram = Environment::totalRamBytes();
    ASSERT_GT(ram, 0u);
    // sysconf counts the same pages the kernel reports, give or take rounding to pages.
    EXPECT_NEAR(static_cast<double>(ram), static_cast<double>(kib) * 1024.0, 8.0 * 1024 * 1024);
}

// The variable is read on each call, so changing it between calls is enough to switch the channel.
TEST_F(EnvIdentityTest, AppCastUrlByProductChannelAndArchitecture)
{
    EnvVarGuard dev("VEYRA_DEV_MODE");
    // Any processor other than arm64 is expected to get the x64 file.
    const QString arch = QSysInfo::currentCpuArchitecture() == "arm64" ? "arm64" : "x64";

    envtest::beServer();
    dev.unset();
    EXPECT_TRUE(Environment::appCastUrl().toString().endsWith("/appcast/prod/fleetrun/appcast-" + arch + ".xml"));
    EXPECT_EQ(Environment::appCastUrl().scheme(), "https");
    // Only the exact lower-case "true" selects the test channel; "TRUE" stays on production.
    dev.set("TRUE");
    EXPECT_TRUE(Environment::appCastUrl().toString().endsWith("/appcast/prod/fleetrun/appcast-" + arch + ".xml"));
    dev.set("true");
    EXPECT_TRUE(Environment::appCastUrl().toString().endsWith("/appcast/test/fleetrun/appcast-" + arch + ".xml"));

    Environment::setProductId("Lumivo Atelion v5");
    EXPECT_TRUE(Environment::appCastUrl().toString().endsWith("/appcast/test/atelion/appcast-" + arch + ".xml"));

    // Products without an update feed, and an unset product id, get an empty address that callers
    // must be ready for.
    envtest::beWorker();
    EXPECT_TRUE(Environment::appCastUrl().isEmpty());
    Environment::setProductId(nullptr);
    EXPECT_TRUE(Environment::appCastUrl().isEmpty());
}

// The variable replaces the scheme alone: with "http" the port stays 443 instead of changing to
// the usual 80.
TEST_F(EnvIdentityTest, AppTrackUrlSchemeHostPortPath)
{
    EnvVarGuard scheme("CORVANTIS_APP_MANAGER_SCHEME");
    envtest::beServer();
    scheme.unset();
    QUrl url = Environment::appTrackUrl();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), Environment::veyraServer().first);
    EXPECT_EQ(url.port(), 443);
    EXPECT_EQ(url.path(), "/v0.1/metrics/macosx/uid");

    scheme.set("http");
    url = Environment::appTrackUrl();
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.port(), 443);

    // The product id also picks the server, so the host follows a change of product without any
    // other setup.
    Environment::setProductId("Halcyra Manager");
    EXPECT_EQ(Environment::server(), Environment::halcyraServer());
    EXPECT_EQ(Environment::appTrackUrl().host(), Environment::halcyraServer().first);
    EXPECT_NE(Environment::veyraServer().first, Environment::halcyraServer().first);
}

// Pages are compared with each other instead of with fixed addresses, so the test survives a page
// being moved.
TEST_F(EnvIdentityTest, HelpPagesFollowProductAndApplicationName)
{
    envtest::beServer();
    const QString serverLearnMore = Environment::learnMoreUrl();
    const QString serverSupport = Environment::supportUrl();
    const QString serverManual = Environment::userManualUrl();

    // Only the application name changes here; the product id is still the server's, so the name
    // must be what selects the pages.
    Environment::initApp("Lumivo", "Lumivo Deskvane v3", "1");
    EXPECT_NE(Environment::learnMoreUrl(), serverLearnMore);
    EXPECT_NE(Environment::supportUrl(), serverSupport);
    EXPECT_NE(Environment::userManualUrl(), serverManual);
    const QString businessSupport = Environment::supportUrl();

    Environment::initApp("Lumivo", "Lumivo Atelion v5", "1");
    EXPECT_EQ(Environment::supportUrl(), businessSupport);   // editor and desktop share the business page
    EXPECT_NE(Environment::learnMoreUrl(), serverLearnMore);

    // The partner's product wins over the application name.
    Environment::setProductId("Halcyra Photo 2");
    const QString partnerLearnMore = Environment::learnMoreUrl();
    EXPECT_NE(partnerLearnMore, serverLearnMore);
    // Resets both the id and the application name, which brings the first page back.
    envtest::beServer();
    EXPECT_EQ(Environment::learnMoreUrl(), serverLearnMore);
    // Community and terms are always the partner's.
    const QString community = Environment::communityUrl();
    Environment::setProductId("Halcyra Photo 2");
    EXPECT_EQ(Environment::communityUrl(), community);
}

} // namespace
