#include "ui/web/WebEngine.h"

#include "core/LogWindow.h"
#include "platform/ProgramModules.h"

#include <QCoreApplication>
#include <QOpenGLContext>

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

} // namespace

QString WebEngineModule::FileName()
{
    return QStringLiteral("libVorelWebEngine.so");
}

WebEngineModule* WebEngineModule::Instance()
{
    ModuleState& s = state();
    if (s.tried)
        return s.module;
    s.tried = true;
    // The module stays loaded for the rest of the run: the controls it made
    // live in its code.
    if (!ProgramModules::Files(FileName()).isEmpty())
        shareGLContexts();
    s.module = ProgramModules::Load<WebEngineModule>(FileName(), &s.error);
    if (s.module)
        return s.module;
    LogWindow::Log(QStringLiteral("Web engine unavailable: ") + s.error, QStringLiteral("Viewer"),
                   QStringLiteral("WebEngineModule.Instance"), QVLog::Failure);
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
