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
         "postgresql://zhand:***@db.line/results?connect_timeout=3", "hunter2"},
        {"postgresql://a:b@h1:1,h2:2/results", "h1:1", "postgresql://a:***@h1:1,h2:2/results", "b"},
        {"postgresql:///results?host=/run/zhand&port=7000", "/run/zhand:7000",
         "postgresql:///results?host=/run/zhand&port=7000", nullptr},
        {"postgresql://line-1@db.line/results?service=line&sslmode=verify-full", "db.line:5432",
         "postgresql://line-1@db.line/results?service=line&sslmode=verify-full", nullptr},
        {"postgresql://u:pw@[::1]:5433/db", "::1:5433", "postgresql://u:***@[::1]:5433/db", "pw"},
        {"postgresql://?service=line", "line (service)", "postgresql://?service=line", nullptr},
        // Typed as it is, not percent-encoded: the last "@" before the query
        // ends it, whatever "/", "@", ":" and "%" it holds.
        {"postgresql://line-1:a/b@c:d%e@db.line:6543/results", "db.line:6543",
         "postgresql://line-1:***@db.line:6543/results", "a/b@c:d%e"},
        {"postgresql://line-1:pw@x@db.line/results", "db.line:5432",
         "postgresql://line-1:***@db.line/results", "pw@x"},
        {"postgres://line-1:/%41:@h/db", "h:5432", "postgres://line-1:***@h/db", "/A:"},
        // Any other setting libpq counts as a secret is masked too.
        {"postgresql://u@h/db?sslpassword=K3y-pass", "h:5432",
         "postgresql://u@h/db?sslpassword=***", "K3y-pass"},
        // A URI libpq cannot read shows nothing of itself.
        {"postgresql://u:pw@h/d%zzb", "localhost:5432", "postgresql://***", "pw"},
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
            EXPECT_EQ(MaskedUri(c.uri).find(c.password), std::string::npos);
        }
    }
}

// What zhand-report warns of on its command line: a password in the URI.
TEST(ServerUri, APasswordInTheUriIsSeen) {
    EXPECT_TRUE(HasPassword("postgresql://u:pw@h/db"));
    EXPECT_TRUE(HasPassword("postgresql://u@h/db?password=pw"));
    EXPECT_TRUE(HasPassword("postgresql://u:a/b@c@h/db"));
    EXPECT_FALSE(HasPassword("postgresql://u@h/db"));
    EXPECT_FALSE(HasPassword("postgresql://u@h/db?service=line"));
}

// libpq reads a password typed with "/", "@", ":" and "%" whole, so that no
// part of it is taken for the host, the port or the database.
TEST(ServerUri, APasswordTypedAsItIsIsReadWhole) {
    EXPECT_EQ(ServerUri("postgresql://line-1:a/b@c:d%e@db.line:6543/results"),
              "postgresql://line-1:a%2Fb%40c%3Ad%25e@db.line:6543/results");
    EXPECT_EQ(ServerUri("postgresql://line-1:p%40ss@db/r?x=a@b"),
              "postgresql://line-1:p%40ss@db/r?x=a@b");
    EXPECT_EQ(ServerUri("postgresql://db.line/results"), "postgresql://db.line/results");
    EXPECT_EQ(ServerUri("results.db"), "results.db");
}

}  // namespace
