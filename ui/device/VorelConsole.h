#pragma once
// A small tool window for talking to the device by hand: each non-empty line
// typed into the upper area is queued as a device command line ("Write") on
// the main window's device object; the main window appends the replies to
// the console's lower area (ShowWriteResult).
//
// The console reaches the device object through an accessor that the upper
// layer installs (the main window's device object).
#include <QWidget>

#include <functional>

class QProgressBar;
class QPushButton;
class QTextEdit;
class QVThreadSerialDevice;

class VorelConsole : public QWidget {
    Q_OBJECT
public:
    explicit VorelConsole(QWidget* parent = nullptr);

    // The device object the consoles talk to (installed by the main window).
    static void SetDeviceAccessor(std::function<QVThreadSerialDevice*()> accessor);

    QTextEdit* TextArea1() const { return mTextArea1; }
    QPushButton* Button1() const { return mButton1; }
    QTextEdit* ResponseArea() const { return mResponseArea; }
    QProgressBar* ProgressBar1() const { return mProgressBar1; }

    void Button1_Pressed();

    // The console that receives replies: walking the open consoles from the
    // last entry of the window order (front-most first) to the first, the
    // first one met, i.e. the console that was activated least recently.
    static VorelConsole* ServingConsole();
    // Open consoles, front-most (most recently opened or activated) first.
    static QList<VorelConsole*> Consoles();
    // What the main window does with a device reply / send progress: append
    // a line break and the reply to the serving console and hide its bar /
    // show the bar at the percentage.
    static void ShowWriteResult(const QString& reply);
    static void ShowSendProgress(double percent);

    ~VorelConsole() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Event_Opening();
    void Layout();

    QTextEdit* mTextArea1;
    QPushButton* mButton1;
    QTextEdit* mResponseArea;
    QProgressBar* mProgressBar1;
};
