// Which advice-service and upstream addresses are accepted: the key travels in a header,
// so only loopback may use plain http.

#include "chat/text/ServiceAddress.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

// loopback is compared only for accepted addresses; a refusal must instead carry a non-empty
// problem text.
TEST(ServiceAddress, AcceptsHttpsAnywhereAndHttpOnLoopback)
{
    struct Case
    {
        std::string address;
        bool ok;
        bool loopback;
    };
    // The plug-in's default: the local service's port, on loopback.
    EXPECT_STREQ(kDefaultServiceAddress, "http://127.0.0.1:47630/ai");
    // The scheme is matched without regard to case. Loopback means localhost, any 127.x.y.x
    // address or [::1]; every other host, private ones included, needs https. Userinfo, a
    // fragment, blanks, line breaks, an empty or out-of-range port (0 and 65536 fail), an unclosed
    // bracket or an overlong address is refused on either scheme.
    const Case cases[] = {
        { kDefaultServiceAddress, true, true },
        { "https://advice.nemro.audio/ai", true, false },
        { "HTTPS://Advice.Example.com:8443/v1/ai?x=1", true, false },
        { "http://localhost:8080/ai", true, true },
        { "http://127.1.2.3/ai", true, true },
        { "http://[::1]:47630/ai", true, true },
        { "https://[2001:db8::1]/ai", true, false },
        { "http://advice.nemro.audio/ai", false, false },     // the key would travel in clear
        { "http://127.0.0.1.evil.example/ai", false, false },
        { "http://10.0.0.5/ai", false, false },
        { "http://[::2]/ai", false, false },
        { "https://user:pw@advice.example.com/ai", false, false },
        { "https://advice.example.com/ai#frag", false, false },
        { "https://advice.example.com/a i", false, false },
        { "https://advice.example.com/ai\r\nX: 1", false, false },
        { "ftp://advice.example.com/ai", false, false },
        { "advice.example.com/ai", false, false },
        { "https://:443/ai", false, false },
        { "https://host:0/ai", false, false },
        { "https://host:65536/ai", false, false },
        { "https://host:/ai", false, false },
        { "https://[::1/ai", false, false },
        { "", false, false },
        { "https://h/" + std::string(2100, 'a'), false, false },
    };
    for (const auto& c : cases)
    {
        const auto check = checkServiceAddress(c.address);
        EXPECT_EQ(check.ok, c.ok) << c.address << ": " << check.problem;
        if (check.ok)
            EXPECT_EQ(check.loopback, c.loopback) << c.address;
        else
            EXPECT_FALSE(check.problem.empty()) << c.address;
    }
    // A refusal never repeats the address (it may hold a secret).
    EXPECT_EQ(checkServiceAddress("https://user:secret@h/ai").problem.find("secret"), std::string::npos);
}

// Only a last path segment exactly equal to ai is swapped for the given name. Paths ending in
// advice or aia are returned unchanged.
TEST(ServiceAddress, SiblingEndpoints)
{
    EXPECT_EQ(siblingEndpoint("http://127.0.0.1:47630/ai", "rate"), "http://127.0.0.1:47630/rate");
    EXPECT_EQ(siblingEndpoint("https://h/v2/ai", "status"), "https://h/v2/status");
    EXPECT_EQ(siblingEndpoint("https://h/advice", "rate"), "https://h/advice");
    EXPECT_EQ(siblingEndpoint("https://h/aia", "rate"), "https://h/aia");
}
