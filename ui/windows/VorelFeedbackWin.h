#pragma once
// The feedback window: the kind of report (an editable box offering "Bug
// Report" and "Suggestion"), a description, an e-mail address and one of the
// program's log files, sent to the web service with Send. Not modal; each
// opening makes a further, independent window; closing deletes it.
//
// Send checks the description (a blank one is refused with a message and
// the window stays open), builds the feedback report and either hands it to
// the client at once (no log file) or puts it into the main window's log
// report and lets the main window's reader fill its rows from the chosen
// file and send it, which pauses the run's own log file while it is read. However the reading ends, logging to the run's file resumes before
// Send returns. Return, Enter and Escape press Send. Main thread.
#include "service/OrderedJson.h"
#include "ui/windows/SmallWindowHost.h"

#include <QWidget>


class QComboBox;
class QLineEdit;
class QTextEdit;
class RoundButton;
namespace MessageFace {
class PaintCanvas;
}

class VorelFeedbackWin : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 784;
    static constexpr int kHeight = 400;

    // Builds the window with its opening steps; ShowWithin places and shows it.
    explicit VorelFeedbackWin(const SmallWindowHost& host);

    // The menu item: a new window placed over the main window and shown.
    static VorelFeedbackWin* Open(const SmallWindowHost& host);

    QString Title() const { return mTitle; }
    void SetTitle(const QString& value);

    MessageFace::PaintCanvas* MessageCanvas() const { return mMessageCanvas; }
    RoundButton* OKButton() const { return mOKButton; }
    QComboBox* ComboBox1() const { return mComboBox1; }
    QTextEdit* TextArea1() const { return mTextArea1; }
    QLineEdit* TextField1() const { return mTextField1; }
    QComboBox* PopupMenu1() const { return mPopupMenu1; }
    RoundButton* OKButton1() const { return mOKButton1; }

    // The report without a log file: "serial", "FileName" "", "JSONName"
    // " (serial).JSON", "title", "description", "email" and "data" {}.
    static OrderedJson ReportWithoutLog(const QString& serial, const QString& title, const QString& description,
                                        const QString& email);
    // A file name without its last extension, " (", the serial and ").JSON".
    static QString JSONName(const QString& fileName, const QString& serial);

    void MessageCanvas_Paint(QPainter& g);
    bool OKButton_Pressed();
    void OKButton_Opening();
    void ComboBox1_Opening();
    void PopupMenu1_Opening();
    bool OKButton1_Pressed();
    void OKButton1_Opening();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    // The reading of a chosen, existing log file into the report.
    void sendWithLog(const QString& path, const QString& serial, const QString& title, const QString& description,
                     const QString& email);

    SmallWindowHost mHost;
    QString mTitle;
    MessageFace::PaintCanvas* mMessageCanvas = nullptr;
    RoundButton* mOKButton = nullptr;
    QComboBox* mComboBox1 = nullptr;
    QTextEdit* mTextArea1 = nullptr;
    QLineEdit* mTextField1 = nullptr;
    QComboBox* mPopupMenu1 = nullptr;
    RoundButton* mOKButton1 = nullptr;
};
