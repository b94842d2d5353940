#pragma once
// The fixture of the journeys and faults: the fake service running and the
// program pointed at it, with the steps every journey shares.
#include "E2e.h"
#include "E2eConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

constexpr Bound kStart = 30000;   // the program up, its library open
constexpr Bound kStep = 15000;    // one user step to its visible end
constexpr Bound kClose = 20000;   // quitting to the process's end

class Journey : public Session {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x().valid());
        ASSERT_TRUE(fake.start());
        extraEnvironment.insert("VOREL_SERVICE_URL", fake.url());
        extraEnvironment.insert("VOREL_EXTRA_CA_FILE", fake.caFile());
    }

    // After every journey: no key, credential or signing secret in the log
    // or anywhere in the data folder, in the clear or in Base64.
    void TearDown() override
    {
        QDirIterator it(dataFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            for (const char* secret : e2econfig::kSecretsBase64) {
                const QByteArray clear = QByteArray::fromBase64(secret);
                EXPECT_FALSE(content.contains(secret) || (clear.size() >= 8 && content.contains(clear)))
                    << "a secret in " << file.fileName().toStdString();
            }
        }
    }

    // Starts the program and waits until its window is up and its library
    // checked.
    bool startProgram(Program& program)
    {
        if (!program.start())
            return false;
        return waitFor([&] { return program.mainWindow().has_value(); }, kStart, "the main window") &&
               waitFor([&] { return logHas("Database Version"); }, kStart, "the library check");
    }

    // The user quits; the program must end by itself with status 0.
    void quitProgram(Program& program)
    {
        program.quit();
        const int status = program.process().waitForExit(kClose);
        if (status == -1 && program.process().running())
            report("the program to end after Ctrl+Q");
        EXPECT_EQ(status, 0);
    }

    // The single-instance lock can be taken: nobody holds it.
    bool lockIsFree() const
    {
        const QByteArray path = (runtimeDir() + "/kivVorel.lock").toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    static QByteArray digest(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : "";
    }

    // Starts the program as a returning user (the disclaimer answered
    // before) and waits until its library is checked.
    bool startReturning(Program& program)
    {
        if (!prefs().contains("DontShowDisclaimer"))
            writePrefs({{"DontShowDisclaimer", "True"}});
        return startProgram(program);
    }

    // "vorelPrefs" as a user's earlier run left it.
    void writePrefs(const QList<QPair<QString, QString>>& settings)
    {
        QDir().mkpath(dataFolder());
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n";
        for (const auto& [name, value] : settings)
            xml += "  <setting namestring=\"" + name.toUtf8() + "\" valuestring=\"" + value.toUtf8() + "\"/>\n";
        xml += "</settings>\n";
        QFile file(prefsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
    }

    Fake fake{*this};
};

} // namespace e2e
