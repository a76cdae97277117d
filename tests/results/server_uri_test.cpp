#include "server_uri.h"

#include <gtest/gtest.h>

namespace {

using namespace results;

TEST(ServerUri, WhatNamesAServer) {
    EXPECT_TRUE(IsServerUri("postgresql://line/zhand"));
    EXPECT_TRUE(IsServerUri("postgres://line/zhand"));
    EXPECT_FALSE(IsServerUri("results.db"));
    EXPECT_FALSE(IsServerUri("off"));
    EXPECT_FALSE(IsServerUri("/srv/postgresql://x.db"));
}

// Where the server is may be shown; who logs in with which password never.
TEST(ServerUri, AddressAndMaskShowNoPassword) {
    struct Case {
        const char* uri;
        const char* address;
        const char* masked;
        const char* password;
    };
    const Case cases[] = {
        {"postgresql://zhand:pw1@db.line:6543/results", "db.line:6543",
         "postgresql://zhand:***@db.line:6543/results", "pw1"},
        {"postgres://zhand:p%40ss%3Aword@10.1.2.3/results?sslmode=require", "10.1.2.3:5432",
         "postgres://zhand:***@10.1.2.3/results?sslmode=require", "p@ss:word"},
        {"postgresql://zhand@db.line/results?password=hunter2&connect_timeout=3", "db.line:5432",
         "postgresql://zhand@db.line/results?password=***&connect_timeout=3", "hunter2"},
        {"postgresql://a:b@h1:1,h2:2/results", "h1:1", "postgresql://a:***@h1:1,h2:2/results", "b"},
        {"postgresql:///results?host=/run/zhand&port=7000", "/run/zhand:7000",
         "postgresql:///results?host=/run/zhand&port=7000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ServerAddress(c.uri), c.address);
        EXPECT_EQ(MaskedUri(c.uri), c.masked);
        if (c.password != nullptr) {
            const std::string message =
                std::string("could not log in to ") + c.uri + " with " + c.password;
            const std::string clean = WithoutPassword(message, c.uri);
            EXPECT_EQ(clean.find(c.password), std::string::npos) << clean;
            EXPECT_NE(clean.find("***"), std::string::npos) << clean;
        }
    }
}

}  // namespace
