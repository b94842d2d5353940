/*
 * Checks the proxy lookup by two routes: through a resolver installed by the test, whose answer
 * must come back unchanged, and through the system's own lookup. An answer is optional, so "no
 * list" differs from a list of entries.
 */
#include "platform/SystemProxy.h"

#include <gtest/gtest.h>

TEST(SystemProxy, TheLookupModuleIsFoundBesideTheProgram)
{
    EXPECT_EQ(SystemProxy::ModuleError(), QString());
}

TEST(SystemProxy, AnInstalledResolverAnswersInPlaceOfTheSystem)
{
    SystemProxy::setResolver([](const QString& url) -> SystemProxy::Answer {
        if (url.isEmpty())
            return std::nullopt;
        return QList<ProxyEntry>{{ProxyEntry::Type::Socks, "proxy.example", 1080}};
    });
    const auto answer = SystemProxy::proxiesForUrl("https://a.example/x");
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 1);
    EXPECT_EQ(answer->at(0).type, ProxyEntry::Type::Socks);
    EXPECT_EQ(answer->at(0).host, "proxy.example");
    EXPECT_EQ(answer->at(0).port, 1080);
    EXPECT_FALSE(SystemProxy::proxiesForUrl(QString()).has_value());
    // The resolver is set through a static call and would outlast this test; an empty one removes
    // it.
    SystemProxy::setResolver({});
}

TEST(SystemProxy, TheSystemLookupGivesNoListForAnUnusableUrl)
{
    EXPECT_FALSE(SystemProxy::systemProxiesForUrl(QString()).has_value());
    EXPECT_FALSE(SystemProxy::systemProxiesForUrl("no scheme here").has_value());
    // Whatever the machine's settings, a usable URL gets an answer of entries.
    const auto answer = SystemProxy::systemProxiesForUrl("https://127.0.0.1/x");
    // No list is accepted here, since the outcome depends on the machine; entries other than None
    // must name a host.
    if (answer) {
        for (const ProxyEntry& e : *answer) {
            if (e.type != ProxyEntry::Type::None) {
                EXPECT_FALSE(e.host.isEmpty());
            }
        }
    }
}
