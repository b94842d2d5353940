#include "ui/web/WebEngine.h"

#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "core/UserNotice.h"
#include "platform/ProgramModules.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPluginLoader>

#include <unistd.h>

// Qt's setter of the process-wide shared GL context (exported by Qt GUI; the
// getter is QOpenGLContext::globalShareContext()).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

struct ModuleState {
    bool tried = false;
    WebEngineModule* module = nullptr;
    QString error;
};

ModuleState& state()
{
    static ModuleState s;
    return s;
}

// The web engine draws through a GL context shared with the program's, which
// Qt makes when the application starts if asked to beforehand. Asking then
// would load the GL stack at every start; the context is made here instead,
// once, before the engine is loaded (the engine checks for it when it loads).
void shareGLContexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The engine as root with its sandbox on: it would end the process.
bool sandboxRefusesThisProcess()
{
    const bool root = ::getuid() == 0 || ::geteuid() == 0;
    return WebEngineModule::SandboxRefusesStart(root, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"),
                                                qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                QCoreApplication::arguments());
}

// The web pages stay empty: logged, and told to the user once per run.
void reportUnavailable(const QString& error, UserNotice::TextMaker notice)
{
    LogWindow::Log(QStringLiteral("Web engine unavailable: ") + error, QStringLiteral("Viewer"),
                   QStringLiteral("WebEngineModule.Instance"), QVLog::Failure);
    UserNotice::TellOnce(UserNotice::Subject::WebPages, std::move(notice));
}

} // namespace

QString WebEngineModule::FileName()
{
    return QStringLiteral("libVorelWebEngine.so");
}

bool WebEngineModule::SandboxRefusesStart(bool runningAsRoot, bool disableVariableSet, const QByteArray& chromiumFlags,
                                          const QStringList& arguments)
{
    if (!runningAsRoot || disableVariableSet)
        return false;
    const QByteArray noSandbox = QByteArrayLiteral("--no-sandbox");
    if (chromiumFlags.split(' ').contains(noSandbox))
        return false;
    return !arguments.mid(1).contains(QString::fromLatin1(noSandbox));
}

WebEngineModule* WebEngineModule::Instance()
{
    ModuleState& s = state();
    if (s.tried)
        return s.module;
    s.tried = true;
    if (sandboxRefusesThisProcess()) {
        s.error = QStringLiteral("the program runs as root with the web engine's sandbox on, "
                                 "where the engine would end the program");
        reportUnavailable(s.error, [](const QString& locale) { return LocalizedStrings::ktxt_WebEngineAsRoot(locale); });
        return nullptr;
    }
    QStringList failures;
    for (const QString& path : ProgramModules::Files(FileName())) {
        // The loader stays loaded for the rest of the run: the controls it
        // made live in its code.
        shareGLContexts();
        QPluginLoader loader(path);
        QObject* root = loader.instance();
        if (auto* module = qobject_cast<WebEngineModule*>(root)) {
            s.module = module;
            return module;
        }
        failures << (root ? path + QStringLiteral(": not the web engine module") : loader.errorString());
    }
    s.error = failures.isEmpty()
                  ? FileName() + QStringLiteral(" not found in ") + ProgramModules::SearchFolders().join(u", ")
                  : failures.join(u"; ");
    reportUnavailable(s.error, [error = s.error](const QString& locale) {
        return LocalizedStrings::FillFirst(LocalizedStrings::ktxt_WebEngineMissing(locale), QStringLiteral("%d"), error);
    });
    return nullptr;
}

QString WebEngineModule::LoadError()
{
    return state().error;
}

bool WebEngineModule::IsLoaded()
{
    return state().module != nullptr;
}
