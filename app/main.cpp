#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("kivVorel");
    window.setCentralWidget(new QLabel("kivVorel"));
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
