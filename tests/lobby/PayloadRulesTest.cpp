#include <gtest/gtest.h>

#include "LobbySocket.h"
#include "PayloadRules.h"

namespace {

TEST(PayloadRules, SplitIntoLines) {
    struct Case {
        QByteArray payload;
        QList<QByteArray> lines;
    };
    const Case cases[] = {
        {"\r\nA\r\nB", {"", "A"}},  // text after the last line end is no line
        {"no line end", {}},
        {"", {}},
        {"\r\n\r\n", {"", ""}},
        {"\r\nAlpha [1/8]\r\nBeta [0/4]\r\n", {"", "Alpha [1/8]", "Beta [0/4]"}},
        {"a\rb\nc\r\n", {"a\rb\nc"}},  // only the pair ends a line
        {"\r\r\n\n", {"\r"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitIntoLines(c.payload), c.lines) << c.payload.toStdString();
}

TEST(PayloadRules, LeadingValue) {
    struct Case {
        QByteArray payload;
        QByteArray value;
    };
    const Case cases[] = {
        {"\r\nhttp://x/\r\n", "http://x/"},
        {"\r\nhttp://x/", ""},             // no line end after it
        {"xyvalue\r\nmore\r\n", "value"},  // the first two characters go, whatever they are
        {"\r\n", ""},
        {"\r", ""},
        {"", ""},
        {"\r\n\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LeadingValue(c.payload), c.value) << c.payload.toStdString();
}

TEST(PayloadRules, LabelledValue) {
    struct Case {
        QByteArray payload;
        QByteArray label;
        std::optional<QByteArray> value;
    };
    const Case cases[] = {
        {"\r\nNAME=Alpha\r\nMAX=8\r\n", "MAX=", QByteArray("8")},
        {"\r\nNAME=Alpha\r\nMAX=8\r\n", "PLAYERS=", std::nullopt},
        {"\r\nNAME=Alpha\r\nMAX=8", "MAX=", QByteArray()},                   // at the very end: empty
        {"\r\nXNAME=Alpha\r\nNAME=Beta\r\n", "NAME=", QByteArray("Alpha")},  // first occurrence, anywhere
        {"\r\nname=Alpha\r\n", "NAME=", std::nullopt},
        {"\r\nDPLAYHOST=\r\n", "DPLAYHOST=", QByteArray()},
        {"\r\nURL=http://a/?b=c\r\n", "URL=", QByteArray("http://a/?b=c")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelledValue(c.payload, c.label), c.value)
            << c.payload.toStdString() << " " << c.label.toStdString();
}

TEST(PayloadRules, FetchwellArgumentText) {
    struct Case {
        QByteArray payload;
        QByteArray text;
    };
    const Case cases[] = {
        {"\r\nvantor.exe\r\n-URL=ftp://h/d/vantor.exe\r\n", "-FILE=vantor.exe -URL=ftp://h/d/vantor.exe "},
        {"\r\nF\r\nab\r\nabc\r\n", "-FILE=abc "},  // lines of two characters or fewer are left out
        {"\r\n", "-FILE="},
        {"\r\nname.exe\r\n-MD5=abc", "-FILE=name.exe "},  // no line end: no line
        {"", "-FILE="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FetchwellArgumentText(c.payload), c.text) << c.payload.toStdString();
}

TEST(ServerAddress, HostAndOptionalPort) {
    struct Case {
        QString server;
        std::optional<std::pair<QString, quint16>> address;
    };
    const Case cases[] = {
        {"lobby.example.net", std::pair{QString("lobby.example.net"), quint16(4500)}},
        {"127.0.0.1:4711", std::pair{QString("127.0.0.1"), quint16(4711)}},
        {"[::1]:4501", std::pair{QString("::1"), quint16(4501)}},
        {"[::1]", std::pair{QString("::1"), quint16(4500)}},
        {"::1", std::pair{QString("::1"), quint16(4500)}},
        {"", std::nullopt},
        {":4500", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:+80", std::nullopt},
        {"host:80x", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ServerAddress> parsed = ParseServerAddress(c.server);
        ASSERT_EQ(parsed.has_value(), c.address.has_value()) << c.server.toStdString();
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, c.address->first) << c.server.toStdString();
        EXPECT_EQ(parsed->port, c.address->second) << c.server.toStdString();
    }
}

}  // namespace
