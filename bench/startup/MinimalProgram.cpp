// The reference of the start-up benchmark: the least a Qt Widgets program
// does to show something, one window with one label.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("kivVorel"));
    label.resize(320, 200);
    label.show();
    return app.exec();
}
