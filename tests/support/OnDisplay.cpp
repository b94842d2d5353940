// Linked into the test binaries that need a real X display (the web views,
// the end-to-end driver), which run under Xvfb: where no platform is chosen
// they take the X one, before the shared main would choose the offscreen one.
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool gOnDisplay = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    return true;
}();

} // namespace
