// The web engine module's entry, found by the program's plug-in loader.
#include "ui/web/WebEngine.h"
#include "ui/web/engine/EngineNotesControl.h"
#include "ui/web/engine/EngineViewControl.h"

#include <QObject>

// Each factory method returns a new widget as its program-side interface. A non-null parent owns
// the widget and deletes it; with a null parent that is left to the caller.
class WebEnginePlugin : public QObject, public WebEngineModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VorelWebEngineModule_iid)
    Q_INTERFACES(WebEngineModule)
public:
    WebViewControl* MakeViewControl(QWidget* parent) override { return new EngineViewControl(parent); }
    WebNotesControl* MakeNotesControl(QWidget* parent) override { return new EngineNotesControl(parent); }
};

#include "WebEnginePlugin.moc"
