// Reading and writing the last project in the settings file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/SettingsFile.h"

namespace ms::test {
namespace {

// Runs the settings reader and writer on real files in a temporary folder, then compares either
// the values read back or the raw bytes of the whole file. The write helper's file is closed when
// it goes out of scope, so the code under test finds the complete content on disk. No text mode is
// used, so CR LF pairs and bytes above 127 reach the comparisons unaltered. A path stays usable
// only while its QTemporaryDir lives, because the folder is deleted with that object.
QString writeFile(const QTemporaryDir& tmp, const QByteArray& text) {
    const QString path = tmp.path() + "/ConfiginiFile.ini";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// Section and key names match in any case, blanks around names and values are dropped, and only
// the first = splits a line, so name=a=b gives a=b. In the third case the name under [Intl] and
// the dir under [Last] do not count, which leaves the name empty and the dir /d.
TEST(SettingsFileTest, ReadsTheProjectKeysAsWindowsDoes) {
    const struct {
        const char* name;
        QByteArray text;
        QString projectName, dir;
    } cases[] = {
        {"plain", "[Project]\nname=Plant\ndir=/srv/m\n", "Plant", "/srv/m"},
        {"CRLF, any case, blanks", "[ project ]\r\nNAME = Plant A\r\nDir= /srv/m \r\n", "Plant A", "/srv/m"},
        {"other sections around", "[Intl]\nname=x\n[Project]\ndir=/d\n[Last]\ndir=/e\n", "", "/d"},
        {"comment and junk lines", "[Project]\n;name=old\njunk\nname=N\n", "N", ""},
        {"value with =", "[Project]\nname=a=b\n", "a=b", ""},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        const ProjectSettings s = ReadProjectSettings(writeFile(tmp, c.text));
        EXPECT_EQ(s.name, c.projectName) << c.name;
        EXPECT_EQ(s.dir, c.dir) << c.name;
    }
    // A file that cannot be opened reads as empty settings, not as an error.
    EXPECT_TRUE(ReadProjectSettings("/nonexistent/ConfiginiFile.ini").name.isEmpty());
}

TEST(SettingsFileTest, WritingReplacesTheKeysAndKeepsEverythingElse) {
    QTemporaryDir tmp;
    const QString path = writeFile(tmp, "[Intl]\nsDecimal=,\n[Project]\nname=Old\ndir=/old\nextra=1\n");
    ASSERT_TRUE(WriteProjectSettings(path, {"New", "/new dir"}));
    const ProjectSettings s = ReadProjectSettings(path);
    EXPECT_EQ(s.name, "New");
    EXPECT_EQ(s.dir, "/new dir");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("sDecimal=,"));
    EXPECT_TRUE(text.contains("extra=1"));
    EXPECT_FALSE(text.contains("Old"));

    // Writing to a path that does not exist yet creates the file.
    const QString fresh = tmp.path() + "/fresh.ini";
    ASSERT_TRUE(WriteProjectSettings(fresh, {"P", "/d"}));
    EXPECT_EQ(ReadProjectSettings(fresh).name, "P");
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every byte outside the two key lines stays as it was, whatever its code page, and
// writing again and again does not make the file grow.
TEST(SettingsFileTest, BytesThatAreNotTheProgramsStayByteForByte) {
    // New lines take the line end the file already uses, and CR LF when the file is empty. Without
    // old keys, the new ones go directly below the section header. A missing section is appended
    // after a blank line, and an unterminated last line is ended first, so x=\xE8 is followed by
    // two line ends.
    const struct {
        const char* what;
        QByteArray before;
        QByteArray after;  // after writing name=N and dir=/d
    } cases[] = {
        {"Windows code page and a blank line",
         "[Intl]\r\nsCountry=Itali\xE8\r\n\r\n[Project]\r\nname=Old\r\ndir=/old\r\n\r\n"
         "[Last]\r\nnote=caf\xE9\r\n",
         "[Intl]\r\nsCountry=Itali\xE8\r\n\r\n[Project]\r\nname=N\r\ndir=/d\r\n\r\n"
         "[Last]\r\nnote=caf\xE9\r\n"},
        {"other keys, comments and LF line ends",
         "[project]\n; mine\nextra=1\nDIR=/old\nname=Old\n", "[project]\n; mine\nextra=1\nname=N\ndir=/d\n"},
        {"a section without the keys", "[Project]\nextra=1\n", "[Project]\nname=N\ndir=/d\nextra=1\n"},
        {"no last line end", "[Intl]\nx=\xE8", "[Intl]\nx=\xE8\n\n[Project]\nname=N\ndir=/d\n"},
        {"no section", "", "[Project]\r\nname=N\r\ndir=/d\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString path = writeFile(tmp, c.before);
        // The first round changes the file; the next two must reproduce it exactly, so one extra
        // blank line per write would already show in the second round.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(WriteProjectSettings(path, {"N", "/d"}));
            EXPECT_EQ(readFile(path), c.after) << readFile(path).toStdString();
        }
        EXPECT_EQ(ReadProjectSettings(path).name, "N");
        EXPECT_EQ(ReadProjectSettings(path).dir, "/d");
    }
}

// The window's own sections (the column layout) are written the same way: beside the
// project's keys, nothing else of the file changes.
TEST(SettingsFileTest, OtherSectionsOfTheProgramKeepTheRestByteForByte) {
    QTemporaryDir tmp;
    const QByteArray before = "[Intl]\r\nsCountry=Itali\xE8\r\n\r\n[Project]\r\nname=Old\r\ndir=/old\r\n";
    const QString path = writeFile(tmp, before);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(WriteIniValue(path, "Layout", "VariableGridColumns", "0,2,1"));
    EXPECT_EQ(readFile(path), before + "\r\n[Layout]\r\nVariableGridColumns=0,2,1\r\n");
    // Another spelling finds the existing section and key instead of adding a second pair. The
    // header keeps its old spelling, while the key line takes the caller's, as the last comparison
    // shows.
    ASSERT_TRUE(WriteIniValue(path, "layout", "variablegridcolumns", "1"));
    EXPECT_EQ(ReadIniValue(path, "Layout", "VariableGridColumns"), "1");
    ASSERT_TRUE(WriteProjectSettings(path, {"N", "/d"}));
    EXPECT_EQ(readFile(path), "[Intl]\r\nsCountry=Itali\xE8\r\n\r\n[Project]\r\nname=N\r\ndir=/d\r\n"
                              "\r\n[Layout]\r\nvariablegridcolumns=1\r\n");
}

}  // namespace
}  // namespace ms::test
