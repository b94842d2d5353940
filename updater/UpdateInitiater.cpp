/*
 * Turns an unpacked new tree into a running installation script. RunScript settles each value,
 * writes the script and a copy of the exchange tool into a fresh temporary folder, and hands both
 * to bash as a detached process. Fields left empty or zero fall back to the running program's
 * values, so callers set them before RunScript. Starting the process and showing the message go
 * through function members that the constructor fills and a caller may replace. A standard
 * exception on the way is logged and shown, and the temporary folder is removed.
 */
#include "updater/UpdateInitiater.h"

#include "core/ExtensionModule.h"
#include "core/LogWindow.h"
#include "core/QVLog.h"
#include "platform/DetachedProcess.h"
#include "platform/SingleInstanceLock.h"
#include "UpdateInitiaterScript.h"
#include "updater/Vude.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

#include <unistd.h>

namespace Vude {

UpdateInitiater::UpdateInitiater()
{
    // The script gets none of the program's other descriptors: the web
    // engine's helpers, for one, end only once every copy of their link to
    // the program is closed, and the script and the new program it starts
    // would otherwise hold copies for as long as they run.
    StartDetached = [](const QString& program, const QStringList& arguments, const QString& errorFile) {
        return DetachedProcess::Start(program, arguments, errorFile);
    };
    MessageBox = [](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("kiv vorel"), text, QMessageBox::Ok);
        // exec() blocks until the user closes the box, so RunScript returns only after that when
        // it fails.
        box.exec();
    };
}

// Nothing runs here: the application runs the installation while it holds
// the last reference (see AppPendingInstallation).
UpdateInitiater::~UpdateInitiater() = default;

void UpdateInitiater::Cancel()
{
    // The empty folder name is the whole cancelled state: a later RunScript logs a failure and
    // returns before it writes anything.
    ReplacementAppFolder.clear();
}

QString UpdateInitiater::GetAppVersionForScript()
{
    // For version 1.3.1 (255) this gives "1.3.1 (255)_64-bit".
    return AppVersionString() + QStringLiteral("_64-bit");
}

QString UpdateInitiater::ScriptText()
{
    return QString::fromUtf8(kUpdateScript);
}

void UpdateInitiater::RunScript()
{
    // Catches a cancelled installation and a new tree that has vanished since it was prepared.
    if (ReplacementAppFolder.isEmpty() || !QFileInfo(ReplacementAppFolder).isDir()) {
        ReplacementAppFolder.clear();
        LogWindow::Log(QStringLiteral("No replacementAppFolder"), QStringLiteral("vude"),
                       QStringLiteral("Vude.UpdateInitiater.RunScript"), QVLog::Failure);
        return;
    }
    try {
        // TrueExecutableFile() throws when the program does not run from an installed tree; inside
        // the try block that ends in the message below.
        const QString root = InstalledRoot.isEmpty() ? TrueExecutableFile() : InstalledRoot;
        const QString exe = ReplacementExecutableName.isEmpty() ? QStringLiteral("kivVorel") : ReplacementExecutableName;
        const QString lock = LockFile.isEmpty() ? SingleInstanceLock(exe).filePath() : LockFile;
        const qint64 pid = ProcessId > 0 ? ProcessId : qint64(::getpid());

        // From here on mScriptFolder names an existing folder, so the catch block can remove
        // whatever a later step leaves half done.
        mScriptFolder = GetTemporaryFolder();
        const QString script = QDir(mScriptFolder).filePath(QString::fromLatin1(kScriptName));
        QFile file(script);
        // QFile buffers its writes, so a full disk may show only at flush(); close() returns no
        // result to test.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kUpdateScript) < 0 || !file.flush())
            throw VudeException(QStringLiteral("Error writing script file: ") + file.errorString(),
                                QStringLiteral("Vude.UpdateInitiater.SaveScript"));
        file.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QString tool = ExchangeTool.isEmpty()
                                 ? QDir(root).filePath(QStringLiteral("libexec/kivVorel/") +
                                                       QString::fromLatin1(kExchangeToolName))
                                 : ExchangeTool;
        const QString toolCopy = QDir(mScriptFolder).filePath(QString::fromLatin1(kExchangeToolName));
        if (!QFileInfo(tool).isFile() || !QFile::copy(tool, toolCopy) ||
            !QFile::setPermissions(toolCopy, QFileDevice::ReadOwner | QFileDevice::ExeOwner))
            throw VudeException(QStringLiteral("The program that swaps the trees cannot be prepared: ") + tool,
                                QStringLiteral("Vude.UpdateInitiater.RunScript"));

        // The order is the script's positional parameters: the installed root is $1, the process
        // number $5 and the tool copy $11. An empty staging folder is still passed, as an empty
        // argument, because leaving it out would shift those behind it.
        const QStringList arguments{script,
                                    QDir::cleanPath(root),
                                    QDir::cleanPath(ReplacementAppFolder),
                                    exe,
                                    GetAppVersionForScript(),
                                    QString::number(pid),
                                    lock,
                                    mScriptFolder,
                                    StagingFolder.isEmpty() ? QString() : QDir::cleanPath(StagingFolder),
                                    QString::number(QuitWaitSeconds),
                                    QString::number(LockWaitSeconds),
                                    toolCopy};
        LogWindow::Log(QStringLiteral("Starting the installation script ") + script, QStringLiteral("vude"),
                       QStringLiteral("Vude.UpdateInitiater.RunScript"), QVLog::Info);
        if (!StartDetached(QStringLiteral("/bin/bash"), arguments,
                           QDir(mScriptFolder).filePath(QStringLiteral("vude_updater.log"))))
            throw VudeException(QStringLiteral("The installation script could not be started"),
                                QStringLiteral("Vude.UpdateInitiater.RunScript"));
    } catch (const std::exception& error) {
        // A RuntimeException carries its text as a QString; other exceptions offer only the bytes
        // of what().
        const RuntimeException* runtime = dynamic_cast<const RuntimeException*>(&error);
        const QString message = runtime ? runtime->message() : QString::fromUtf8(error.what());
        LogWindow::Log(message, QStringLiteral("vude"), QStringLiteral("Vude.UpdateInitiater.RunScript"), QVLog::Failure);
        // Still empty when a first run failed before its temporary folder was made.
        if (!mScriptFolder.isEmpty())
            DeleteRecursive(mScriptFolder);
        if (MessageBox)
            MessageBox(ExtensionModule::Type(error) + QStringLiteral(" Could not complete update - ") + message);
    }
}

} // namespace Vude
