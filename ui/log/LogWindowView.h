#pragma once
// The log window: the list of log entries (newest first, coloured by level)
// and a button that opens the log folder. The log in core drives it through
// LogView; Attach() installs it as the log's window when the user interface
// starts. Closing it by hand only hides it: the log goes on.
#include "core/LogWindow.h"

#include <QWidget>

class QPushButton;
class QTreeView;

class LogWindowView : public QWidget, public LogView {
    Q_OBJECT
public:
    // Makes this the log's window (made at the log's first use on the main
    // thread), with the desktop appearance for the level colours and the
    // program's widgets as the object count of the closing entries.
    static void Attach();
    // The log's window, made now when it does not exist yet; nullptr when
    // the log has no window (after the end of the run).
    static LogWindowView* Instance();

    // Shown and hidden again at once, as the program's opening does, without
    // reaching the screen: a window mapped for an instant may flash up under
    // a window manager, and putting it on the display held up the main
    // window. A later show() puts it on the screen as usual; a window the
    // user has shown already stays as it is.
    void ShowAndHideUnseen();

    explicit LogWindowView(LogListModel* model);
    ~LogWindowView() override;

    QTreeView* LogList() const { return mLogList; }
    QPushButton* OpenLog() const { return mOpenLog; }
    LogListModel* Model() const { return mModel; }

    void ShowFileName(const QString& name) override;
    void ApplyFrame(const QRect& frame) override;
    QRect Frame() const override;
    void CloseForRun() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OpenLog_Pressed();

    QTreeView* mLogList = nullptr;
    QPushButton* mOpenLog = nullptr;
    LogListModel* mModel = nullptr;
    bool mClosingForRun = false;
};
