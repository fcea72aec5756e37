// Endpoint parsing: scheme, project host and the IPv4 proxy form.
#include <gtest/gtest.h>

#include "lumo/endpoint.h"

namespace {

TEST(Endpoint, SchemesHostsAndProxyForm) {
    struct Case {
        const char* endpoint;
        const char* project;
        const char* baseURL;
        const char* proxy;
    };
    const Case cases[] = {
        {"https://log.example.com", "P", "https://P.log.example.com", ""},
        {"http://log.example.com", "P", "http://P.log.example.com", ""},
        // A bare host name goes over verified TLS.
        {"log.example.com", "P", "https://P.log.example.com", ""},
        {"log.example.com:8443", "P", "https://P.log.example.com:8443", ""},
        // Upper-case scheme is not a scheme: the whole text is the host.
        {"HTTPS://log.example.com", "P", "https://P.HTTPS://log.example.com", ""},
        // IPv4 endpoints keep plain HTTP and go through the address as proxy.
        {"10.1.2.3", "P", "http://P.10.1.2.3", "http://10.1.2.3"},
        {"10.1.2.3:8080", "P", "http://P.10.1.2.3:8080", "http://10.1.2.3:8080"},
        {"http://10.1.2.3", "P", "http://P.10.1.2.3", "http://10.1.2.3"},
        {"https://10.1.2.3", "P", "https://P.10.1.2.3", "https://10.1.2.3"},
        {"logs-1.22.333.4.example.com", "P", "http://P.logs-1.22.333.4.example.com",
         "http://logs-1.22.333.4.example.com"},
        {"http://log.example.com", "", "http://log.example.com", ""},
    };
    for (const auto& c : cases) {
        const auto info = lumo::parseEndpoint(c.endpoint, c.project);
        EXPECT_EQ(info.baseURL, c.baseURL) << c.endpoint;
        EXPECT_EQ(info.proxy, c.proxy) << c.endpoint;
    }
    EXPECT_EQ(lumo::parseEndpoint("https://log.example.com", "P", true).baseURL,
              "http://P.log.example.com");
}

TEST(Endpoint, Ipv4PatternIsSearchedAnywhere) {
    EXPECT_TRUE(lumo::containsIPv4("127.0.0.1"));
    EXPECT_TRUE(lumo::containsIPv4("a1.2.3.4b"));
    EXPECT_FALSE(lumo::containsIPv4("1.2.3"));
    EXPECT_FALSE(lumo::containsIPv4("1234.5.6"));
    EXPECT_FALSE(lumo::containsIPv4("log.example.com"));
}

}  // namespace
