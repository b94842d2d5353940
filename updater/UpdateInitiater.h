#pragma once
// The prepared installation of a downloaded update. The update window makes
// one once the new tree is unpacked beside the installed one; the application
// holds it until the end of the run and then calls RunScript(), which writes
// the fixed installation script into a private folder and starts it detached.
// The script gets every value as an argument, waits until this process has
// ended, swaps the trees in one atomic step and starts the new program; see
// scripts/vude_updater.sh. The program that does the swap (vorelRestarter) is
// copied into the script's folder first, so the script never runs a program
// out of a tree that it is moving.
#include "appbase/AppUpdater.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace Vude {

class UpdateInitiater : public AppPendingInstallation {
public:
    UpdateInitiater();
    ~UpdateInitiater() override;

    // The new tree (a folder beside the installed one) and its program's
    // file name in bin/.
    QString ReplacementAppFolder;
    QString ReplacementExecutableName;

    // Where the installation goes and what the script waits for; the
    // defaults are the running program's.
    QString InstalledRoot;      // "": TrueExecutableFile()
    QString LockFile;           // "": the program's single-instance lock file
    qint64 ProcessId = 0;       // 0: this process
    QString StagingFolder;      // removed by the script after a success
    QString ExchangeTool;       // "": <installed>/libexec/kivVorel/vorelRestarter
    int QuitWaitSeconds = 60;
    int LockWaitSeconds = 30;

    // Starts a program detached with its arguments, standard error into
    // errorFile; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments, const QString& errorFile)> StartDetached;
    // The plain message box.
    std::function<void(const QString& text)> MessageBox;

    void Cancel() override;
    void RunScript() override;

    // The folder RunScript wrote the script into ("" before).
    QString ScriptFolder() const { return mScriptFolder; }

    static QString GetAppVersionForScript();
    static QString ScriptText();
    static constexpr const char* kScriptName = "vude_updater.sh";
    static constexpr const char* kExchangeToolName = "vorelRestarter";

private:
    QString mScriptFolder;
};

} // namespace Vude
