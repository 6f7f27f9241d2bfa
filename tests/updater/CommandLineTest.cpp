#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CommandLine.h"
#include "FtpDownload.h"
#include "InstallationRecordWriter.h"
#include "InstallationRecords.h"
#include "Md5Fingerprint.h"
#include "Printers.h"
#include "UpdaterApp.h"

namespace {

const QString kFingerprint = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOther = QStringLiteral("fedcba9876543210fedcba9876543210");

TEST(CommandLineTest, OptionValues) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;  // nullptr: not found
    } cases[] = {
        {"-DESC=a -b", "-DESC=", "a"},
        {"-FILE=two words -URL=x", "-FILE=", "two words"},
        {"-URL=x -EXECUTE=NO ", "-EXECUTE=", "NO "},
        {"-URL=x -EXECUTE=", "-EXECUTE=", ""},
        {"-MD5=first -MD5=second", "-MD5=", "first"},
        {"-EXCLUDEMD5=abc", "-MD5=", nullptr},
        {"-ONLYUPGRADEMD5=abc", "-MD5=", nullptr},
        {"-url=lower", "-URL=", nullptr},
        {"x-URL=glued", "-URL=", "glued"},
        {"-DESC=a-b - c", "-DESC=", "a-b"},
    };
    for (const Case& c : cases) {
        const QString value = ReadOption(QString::fromUtf8(c.line), QString::fromUtf8(c.name));
        if (c.value == nullptr)
            EXPECT_TRUE(value.isNull()) << c.line;
        else
            EXPECT_EQ(value, QString::fromUtf8(c.value)) << c.line;
    }
}

TEST(CommandLineTest, JoinedArgumentsReadAlike) {
    const QString whole =
        QStringLiteral("-FILE=game patch -URL=ftp://127.0.0.1/p -MD5=%1 ").arg(kFingerprint);
    EXPECT_EQ(JoinArguments({whole}), whole);
    EXPECT_EQ(JoinArguments({"-FILE=game", "patch", "-URL=ftp://127.0.0.1/p", "-MD5=" + kFingerprint, ""}),
              whole);
    EXPECT_EQ(JoinArguments({"  -MD5=x"}), QStringLiteral("-MD5=x"));
    EXPECT_EQ(JoinArguments({}), QString());
}

TEST(CommandLineTest, SettingsFromCorvellesCommandLine) {
    const UpdateSettings s =
        ReadCommandLine(QStringLiteral("-FILE=Vantor Patch -URL=ftp://127.0.0.1:2121/pub/patch.exe -MD5=%1 "
                                       "-REMOTEDIR=$CORVELLE\\patch.exe "
                                       "-DESC=the patch -MANDATORY=YES -EXECUTE=yes -RESTART=yes ")
                            .arg(kFingerprint));
    EXPECT_FALSE(s.incomplete);
    EXPECT_EQ(s.fileLabel, "Vantor Patch");
    EXPECT_EQ(s.sourceUrl, "ftp://127.0.0.1:2121/pub/patch.exe");
    EXPECT_EQ(s.expectedFingerprint, kFingerprint);
    EXPECT_EQ(s.destinationTemplate, "$CORVELLE\\patch.exe");
    EXPECT_TRUE(s.executeOnReceive);  // lower case is not "NO"
    EXPECT_FALSE(s.restartRequired);  // lower case is not "YES", and it stands last with a blank
    EXPECT_TRUE(s.excludedFingerprints.isEmpty());
    EXPECT_TRUE(s.onlyUpgradeFingerprint.isEmpty());
}

TEST(CommandLineTest, FlagsAndDefaults) {
    struct Case {
        const char* tail;
        bool execute;
        bool restart;
    } cases[] = {
        {"", false, false},
        {" -EXECUTE=NO -RESTART=YES", false, true},
        {" -EXECUTE=", true, false},
        {" -EXECUTE=no", true, false},
    };
    for (const Case& c : cases) {
        const UpdateSettings s = ReadCommandLine(QStringLiteral("-MD5=m -URL=u") + QString::fromUtf8(c.tail));
        EXPECT_EQ(s.executeOnReceive, c.execute) << c.tail;
        EXPECT_EQ(s.restartRequired, c.restart) << c.tail;
        EXPECT_EQ(s.destinationTemplate, "$CORVELLE") << c.tail;
    }
    EXPECT_TRUE(ReadCommandLine(QString()).incomplete);
    EXPECT_TRUE(ReadCommandLine(QStringLiteral("-URL=u -FILE=f")).incomplete);
    EXPECT_TRUE(ReadCommandLine(QStringLiteral("-MD5=m -FILE=f")).incomplete);
    EXPECT_FALSE(ReadCommandLine(QStringLiteral("-MD5= -URL=")).incomplete);
}

// The lobby client ends every option with a blank, so whichever option stands last carries
// one; no value keeps its outer blanks.
TEST(CommandLineTest, ValuesLoseTheirOuterBlanks) {
    const QString md5 = "-MD5=" + kFingerprint;
    struct Case {
        QString line;
        bool execute;
        bool restart;
        QString expected, excluded, onlyUpgrade, file;
    } cases[] = {
        {md5 + " -URL=u -EXECUTE=NO ", false, false, kFingerprint, {}, {}, {}},
        {md5 + " -URL=u -RESTART=YES  ", false, true, kFingerprint, {}, {}, {}},
        {"-URL=u -EXECUTE=NO " + md5 + " ", false, false, kFingerprint, {}, {}, {}},
        {md5 + " -EXCLUDEMD5=" + kOther + "  -URL=u -EXECUTE=NO ",
         false,
         false,
         kFingerprint,
         kOther,
         {},
         {}},
        {md5 + " -URL=u -EXECUTE=NO -ONLYUPGRADEMD5=" + kOther + " ",
         false,
         false,
         kFingerprint,
         {},
         kOther,
         {}},
        {md5 + " -URL=u -EXECUTE=  NO -FILE=  Vantor patch  ",
         false,
         false,
         kFingerprint,
         {},
         {},
         "Vantor patch"},
    };
    for (const Case& c : cases) {
        const UpdateSettings s = ReadCommandLine(c.line);
        EXPECT_FALSE(s.incomplete) << c.line.toStdString();
        EXPECT_EQ(s.executeOnReceive, c.execute) << c.line.toStdString();
        EXPECT_EQ(s.restartRequired, c.restart) << c.line.toStdString();
        EXPECT_EQ(s.expectedFingerprint, c.expected) << c.line.toStdString();
        EXPECT_EQ(s.sourceUrl, "u") << c.line.toStdString();
        EXPECT_EQ(s.excludedFingerprints, c.excluded.isEmpty() ? QStringList() : QStringList{c.excluded})
            << c.line.toStdString();
        EXPECT_EQ(s.onlyUpgradeFingerprint, c.onlyUpgrade) << c.line.toStdString();
        EXPECT_EQ(s.fileLabel, c.file) << c.line.toStdString();
        // The installed file that is already the new build is left alone, whatever stood last.
        EXPECT_FALSE(IsUpdateNeeded(s, kFingerprint)) << c.line.toStdString();
    }
    // Found with nothing but blanks, a value is empty and still counts as given.
    const UpdateSettings blank = ReadCommandLine("-URL=u -MD5=  ");
    EXPECT_FALSE(blank.incomplete);
    EXPECT_TRUE(blank.expectedFingerprint.isEmpty());
}

TEST(CommandLineTest, ExclusionsShortenTheWorkingText) {
    const UpdateSettings three =
        ReadCommandLine(QStringLiteral("-EXCLUDEMD5=a1 -MD5=m -EXCLUDEMD5=b2 -URL=u -EXCLUDEMD5=c3 -FILE=f"));
    EXPECT_EQ(three.excludedFingerprints, QStringList({"a1", "b2", "c3"}));
    EXPECT_EQ(three.fileLabel, "f");
    // The blank before a taken-out option stays, and is trimmed away with the value's others.
    EXPECT_EQ(three.sourceUrl, "u");

    // Standing last, only the name is taken out; its value stays behind as plain text, where a
    // later option's search can no longer find the name that held it.
    const UpdateSettings last = ReadCommandLine(QStringLiteral("-MD5=m -URL=u -EXCLUDEMD5=-FILE=x"));
    EXPECT_EQ(last.excludedFingerprints, QStringList({"-FILE=x"}));
    EXPECT_EQ(last.fileLabel, "x");
    const UpdateSettings nested =
        ReadCommandLine(QStringLiteral("-EXCLUDEMD5=a -MD5=m -URL=u -EXCLUDEMD5=-EXCLUDEMD5=b"));
    EXPECT_EQ(nested.excludedFingerprints, QStringList({"a", "-EXCLUDEMD5=b"}));

    // Options read after the loop see the shortened text: the value an exclusion swallowed
    // up to its " -" is gone.
    const UpdateSettings swallowed =
        ReadCommandLine(QStringLiteral("-EXCLUDEMD5=e-FILE=hidden -MD5=m -URL=u"));
    EXPECT_EQ(swallowed.excludedFingerprints, QStringList({"e-FILE=hidden"}));
    EXPECT_TRUE(swallowed.fileLabel.isEmpty());
}

TEST(CommandLineTest, Macros) {
    const QString cwd = QStringLiteral("/home/player/corvelle");
    const QString game = QStringLiteral("/opt/vantor");
    struct Case {
        const char* templ;
        QString expected;
    } cases[] = {
        {"$CORVELLE\\patch.exe", cwd + "/patch.exe"},
        {"$TEMP\\patch.exe", cwd + "/patch.exe"},
        {"$CORVELLE", cwd + "/"},
        {"$CORVELLE\\patch.exe  ", cwd + "/patch.exe"},  // standing last, with the client's blank
        {"$VANTOR\\maps\\one.map", game + "/maps/one.map"},
        {"$WINDOWS\\x.dll", QString()},
        {"$WINSYS\\x.dll", QString()},
        {"/usr/local/x", QString()},
        {"", QString()},
        // Not at the start: the macro still chooses the folder; the rest is the template
        // without as many characters as the macro and one separator.
        {"ab\\$TEMP\\x", cwd + "/MP/x"},
        {"xx$CORVELLE", cwd + "/E"},
        // Precedence: $VANTOR first, then the system macros stop the search.
        {"$TEMP\\$VANTOR", game + "/ANTOR"},
        {"$CORVELLE\\$WINDOWS", QString()},
    };
    for (const Case& c : cases) {
        QString folder = QStringLiteral("stale");
        EXPECT_EQ(ExpandDestination(
                      QString::fromUtf8(c.templ), cwd, [&] { return game; }, &folder),
                  c.expected)
            << c.templ;
        // The macro's folder, which the destination may not leave.
        const QString expectedFolder = c.expected.isEmpty()          ? QString()
                                       : c.expected.startsWith(game) ? game
                                                                     : cwd;
        EXPECT_EQ(folder, expectedFolder) << c.templ;
    }
    EXPECT_EQ(ExpandDestination(QStringLiteral("$VANTOR\\x"), cwd, [] { return QString(); }), QString());
    EXPECT_EQ(ExpandDestination(QStringLiteral("$TEMP\\x"), QString(), [] { return QString(); }), QString());
}

TEST(CommandLineTest, DestinationStaysInItsFolder) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/opt/vantor/patch.exe", "/opt/vantor", true},
        {"/opt/vantor/maps/../patch.exe", "/opt/vantor", true},
        {"/opt/vantor/./maps//one.map", "/opt/vantor/", true},
        {"/opt/vantor/", "/opt/vantor", true},  // the folder itself, which no file replaces
        {"/opt/vantor/../../home/player/.bashrc", "/opt/vantor", false},
        {"/opt/vantor/maps/../../vantor2/x", "/opt/vantor", false},
        {"/opt/vantor2/x", "/opt/vantor", false},  // a longer name is another folder
        {"/opt/x", "/opt/vantor/..", true},
        {"/x", "/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaysInFolder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.inside) << c.path;
}

TEST(CommandLineTest, UpdateDecision) {
    const QString shortText = QStringLiteral("0123456789abcdef");
    struct Case {
        const char* what;
        QString expected;
        QString installed;
        QStringList excluded;
        QString onlyUpgrade;
        bool needed;
    } cases[] = {
        {"installed has the new fingerprint", kFingerprint, kFingerprint, {}, {}, false},
        {"installed differs", kFingerprint, kOther, {}, {}, true},
        {"no installed file", kFingerprint, QString(), {}, {}, true},
        {"installed is excluded", kFingerprint, kOther, {"x", kOther}, {}, false},
        {"empty installed is never excluded", kFingerprint, QString(), {QString()}, {}, true},
        {"only-upgrade matches", kFingerprint, kOther, {}, kOther, true},
        {"only-upgrade differs", kFingerprint, kOther, {}, kFingerprint + "0", false},
        {"only-upgrade and no installed file", kFingerprint, QString(), {}, kOther, false},
        {"short only-upgrade counts as absent", kFingerprint, kOther, {}, shortText, true},
        {"short installed is never the new one", shortText, shortText, {}, {}, true},
    };
    for (const Case& c : cases) {
        UpdateSettings s;
        s.expectedFingerprint = c.expected;
        s.excludedFingerprints = c.excluded;
        s.onlyUpgradeFingerprint = c.onlyUpgrade;
        EXPECT_EQ(IsUpdateNeeded(s, c.installed), c.needed) << c.what;
    }
}

TEST(CommandLineTest, SourceUrls) {
    struct Case {
        const char* url;
        bool usable;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ftp://127.0.0.1/pub/patch.exe", true, "127.0.0.1", 21, "/pub/patch.exe"},
        {"ftp://127.0.0.1:2121/patch.exe ", true, "127.0.0.1", 2121, "/patch.exe"},  // standing last
        {"FTP://files.example/a%20b.map", true, "files.example", 21, "/a%20b.map"},
        {"ftp://127.0.0.1/new file.bin ", true, "127.0.0.1", 21,
         "/new%20file.bin"},  // encoded for the request
        {"ftp://bob:pw@127.0.0.1/x.bin", true, "127.0.0.1", 21, "/x.bin"},
        {"ftp://127.0.0.1/pub/", false, "", 0, ""},
        {"ftp://127.0.0.1", false, "", 0, ""},
        {"http://127.0.0.1/patch.exe", false, "", 0, ""},
        {"file:///etc/passwd", false, "", 0, ""},
        {"127.0.0.1/patch.exe", false, "", 0, ""},
        {"", false, "", 0, ""},
        // Control bytes, written out or percent-encoded, never reach the resolver or the server.
        {"ftp://127.0.0.1\x7f/patch.exe", false, "", 0, ""},
        {"ftp://127.0.0.1%7f/patch.exe", false, "", 0, ""},
        {"ftp://127.0.0.1/patch.exe%0d%0aDELE%20x", false, "", 0, ""},
        {"ftp://127.0.0.1/a%00b", false, "", 0, ""},
        {"ftp://127.0.0.1/a%09b", false, "", 0, ""},
        {"ftp://%31%32%37.0.0.1/x", true, "127.0.0.1", 21, "/x"},
    };
    for (const Case& c : cases) {
        FtpAddress address;
        ASSERT_EQ(SplitFtpUrl(QString::fromUtf8(c.url), &address), c.usable) << c.url;
        if (!c.usable) continue;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.path, c.path) << c.url;
    }
    // What is requested: no credentials, blanks encoded, the client's trailing blank gone.
    EXPECT_EQ(CanonicalUrl("ftp://bob:pw@127.0.0.1:2121/new file.bin "),
              "ftp://127.0.0.1:2121/new%20file.bin");
    EXPECT_EQ(CanonicalUrl("not a url  "), "not a url");
    // Canonical means stable: a second pass changes nothing, also where the host was encoded.
    for (const char* url : {"ftp://%30/x", "ftp://%30", "ftp://1.2/x", "ftp://a%2eb/x",
                            "ftp://h/new file.bin ", "ftp://%h0/x", "ftp://%25h0/x"}) {
        const QString once = CanonicalUrl(QString::fromUtf8(url));
        EXPECT_EQ(CanonicalUrl(once), once) << url;
    }
    EXPECT_EQ(CanonicalUrl("ftp://%30/x"), "ftp://0.0.0.0/x");
}

// The whole start-up against real files and real installation records.
class UpdaterStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        corvelle::test::RemoveInstallationRecords();
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(UpdaterStartTest, DecidesFromTheInstalledFile) {
    const QString installed = Write("patch.exe", "old build");
    const QString installedPrint = QString::fromStdString(Md5Fingerprint("old build", 9));
    struct Case {
        const char* what;
        QString options;
        bool shown;
    } cases[] = {
        {"needed", "-MD5=" + kFingerprint, true},
        {"already new", "-MD5=" + installedPrint, false},
        {"excluded", "-MD5=" + kFingerprint + " -EXCLUDEMD5=" + installedPrint, false},
        {"only upgrade of this build", "-MD5=" + kFingerprint + " -ONLYUPGRADEMD5=" + installedPrint, true},
        {"only upgrade of another", "-MD5=" + kFingerprint + " -ONLYUPGRADEMD5=" + kOther, false},
        {"upper-case fingerprint is not the installed one", "-MD5=" + installedPrint.toUpper(), true},
    };
    for (const Case& c : cases) {
        UpdaterApp app(folder.path());
        EXPECT_EQ(app.InitInstance("-REMOTEDIR=$CORVELLE\\patch.exe " + c.options +
                                   " -URL=ftp://127.0.0.1/patch.exe "),
                  c.shown)
            << c.what;
        EXPECT_EQ(app.settings.destinationPath, installed) << c.what;
        EXPECT_EQ(app.settings.destinationFolder, folder.path()) << c.what;
        EXPECT_EQ(app.settings.installedFingerprint, installedPrint) << c.what;
    }
    UpdaterApp app(folder.path());
    EXPECT_FALSE(app.InitInstance(QString()));
    EXPECT_TRUE(app.InitInstance("-MD5=" + kFingerprint + " -URL=u"));
    EXPECT_EQ(app.settings.destinationPath, folder.path() + "/");
    EXPECT_TRUE(app.settings.installedFingerprint.isEmpty());
}

TEST_F(UpdaterStartTest, GameFolderFromTheInstallationRecords) {
    const QString oldGame = folder.filePath("old");
    const QString newGame = folder.filePath("new");
    const QString options = "-MD5=" + kFingerprint + " -URL=u -REMOTEDIR=$VANTOR\\maps\\one.map";
    auto destination = [&] {
        UpdaterApp app(folder.path());
        app.InitInstance(options);
        return app.settings.destinationPath;
    };
    EXPECT_EQ(destination(), QString());

    // Only the public beta has records: their names are looked up under the main store.
    corvelle::test::WritePublicBetaRecord("Beta", folder.filePath("beta"));
    EXPECT_EQ(destination(), QString());

    corvelle::test::WriteInstallationRecord("A", oldGame);
    corvelle::test::WriteInstallationRecord("B", newGame);
    corvelle::test::WriteInstallationRecord("C", QString());  // no "Path"
    EXPECT_EQ(destination(), newGame + "/maps/one.map");
}

}  // namespace
