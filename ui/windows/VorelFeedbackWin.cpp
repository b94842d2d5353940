/*
 * Collects a title, a description, an e-mail address and an optional log file, and sends them as
 * one JSON report. The constructor builds the controls and then runs the opening handlers, which
 * fill in captions, menu rows and button positions. A press on the send button checks the
 * description and then takes one of two ways: without a file the report goes straight to the
 * web-service client, with one it goes through the host's SendReportWithLog. The file menu carries
 * each path as item data, which the send handler reads back by row.
 */
#include "ui/windows/VorelFeedbackWin.h"

#include "core/AppProperties.h"
#include "ui/controls/ControlPaint.h"
#include "core/DazurevoSettings.h"
#include "ui/common/ExtensionModuleWindows.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "service/OrderedJson.h"
#include "ui/controls/RoundButton.h"
#include "platform/RuntimeException.h"
#include "ui/windows/SmallWindowLook.h"
#include "platform/WindowRegistry.h"
#include "service/kivQuentaAPI.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextEdit>

#include <algorithm>

using namespace SmallWindowLook;

namespace {

QString userLocaleId()
{
    return AppProperties::UserLocale();
}

const QString kOrigin = QStringLiteral("FeedbackWindow");
const QString kLocation = QStringLiteral("VorelFeedbackWin.OKButton.Pressed");


// Fixes black text on white whatever the appearance. It starts from the field's own palette, so
// the other colour roles stay as they were.
void whiteField(QWidget& field)
{
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    field.setPalette(palette);
}

} // namespace

VorelFeedbackWin::VorelFeedbackWin(const SmallWindowHost& host)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), mHost(host)
{
    // close() is also the end of the object: Qt deletes it once control is back in the event loop,
    // so the handlers may still return normally after calling it.
    setAttribute(Qt::WA_DeleteOnClose);
    WindowRegistry::Add(this);
    setFixedSize(kWidth, kHeight);
    // White behind the card's rounded corners.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Must come before the opening handlers, which use the control pointers set here.
    createControls();

    OKButton_Opening();
    ComboBox1_Opening();
    PopupMenu1_Opening();
    OKButton1_Opening();
}

// The window owns itself and goes away when closed, so a caller that keeps the returned pointer
// should hold it in a QPointer.
VorelFeedbackWin* VorelFeedbackWin::Open(const SmallWindowHost& host)
{
    auto* window = new VorelFeedbackWin(host);
    ExtensionModule::ShowWithin(window, host.MainWindow);
    return window;
}

void VorelFeedbackWin::createControls()
{
    mMessageCanvas = new Canvas(this);
    mMessageCanvas->setGeometry(0, 0, kWidth, kHeight);
    mMessageCanvas->Paint = [this](Canvas&, QPainter& g) { MessageCanvas_Paint(g); };

    // The controls are children of the canvas, not of the window. MessageCanvas_Paint relies on
    // this: it places the labels by the controls' x() and y(), which are canvas coordinates.
    mOKButton = new RoundButton(mMessageCanvas);
    mOKButton->setGeometry(623, 348, 121, 32);
    StyleButton(*mOKButton);
    mOKButton->SetPercentage(50);
    mOKButton->Pressed = [this] { return OKButton_Pressed(); };

    mComboBox1 = new QComboBox(mMessageCanvas);
    mComboBox1->setGeometry(179, 73, 565, 20);
    // The user may type a title of their own instead of picking one; NoInsert keeps Enter from
    // adding the typed text to the list.
    mComboBox1->setEditable(true);
    mComboBox1->setInsertPolicy(QComboBox::NoInsert);

    mTextArea1 = new QTextEdit(mMessageCanvas);
    mTextArea1->setGeometry(179, 105, 565, 132);
    // Tab leaves the text area instead of typing a tab character, otherwise the tab order set
    // below would end here.
    mTextArea1->setTabChangesFocus(true);
    mTextArea1->setAcceptRichText(true);
    mTextArea1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mTextArea1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    whiteField(*mTextArea1);

    mTextField1 = new QLineEdit(mMessageCanvas);
    mTextField1->setGeometry(179, 249, 324, 22);
    whiteField(*mTextField1);

    mPopupMenu1 = new QComboBox(mMessageCanvas);
    mPopupMenu1->setGeometry(179, 283, 324, 20);

    mOKButton1 = new RoundButton(mMessageCanvas);
    mOKButton1->setGeometry(46, 348, 121, 32);
    StyleButton(*mOKButton1);
    mOKButton1->SetPercentage(50);
    mOKButton1->Pressed = [this] { return OKButton1_Pressed(); };

    // Only the four input fields take part, as StyleButton gives the buttons no focus.
    setTabOrder(mComboBox1, mTextArea1);
    setTabOrder(mTextArea1, mTextField1);
    setTabOrder(mTextField1, mPopupMenu1);
}

void VorelFeedbackWin::SetTitle(const QString& value)
{
    if (value.isEmpty())
        return;
    mTitle = value;
    mMessageCanvas->update();
}

// --- Painting ---------------------------------------------------------------

void VorelFeedbackWin::MessageCanvas_Paint(QPainter& g)
{
    const double w = mMessageCanvas->width();
    const QString id = userLocaleId();
    PaintCard(g, mMessageCanvas->size(), LocalizedStrings::kcap_Feedback(id));

    const QFont font = ControlPaint::Font(AppProperties::StandardFont(), 15);
    // The text's natural width, but at most the canvas width less 40, so a long translation wraps
    // instead of growing without limit.
    const auto wrapWidth = [&](const QString& text) { return std::min(ControlPaint::TextWidth(font, text), w - 40); };
    const QString title = LocalizedStrings::kcap_title(id);
    // One height for all four labels: the first label's.
    const double h = MessageFace::TextBlock(font, title, wrapWidth(title)).Height();

    // Pairs each label with its field, so a label follows when the field's geometry changes.
    const struct {
        QString text;
        const QWidget* control;
    } labels[] = {
        {title, mComboBox1},
        {LocalizedStrings::kcap_description(id), mTextArea1},
        {LocalizedStrings::kcap_EMail(id), mTextField1},
        {LocalizedStrings::kcap_log(id), mPopupMenu1},
    };
    g.save();
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setPen(Colors::FieldLabel);
    for (const auto& label : labels) {
        const double lw = wrapWidth(label.text);
        // Right-aligns the label with a gap of 12 before its field: a label 60 wide beside a field
        // at x 179 starts at 179 - 60 - 12 = 107. The vertical offset is two thirds of the common
        // height, so a height of 21 gives 14.
        MessageFace::TextBlock(font, label.text, lw).Draw(g, label.control->x() - lw - 12, label.control->y() + h / 1.5);
    }
    g.restore();
}

// --- Opening ------------------------------------------------------------------

void VorelFeedbackWin::OKButton_Opening()
{
    OpenButton(*mOKButton, LocalizedStrings::kcap_send(userLocaleId()));
    // Overrides the false that StyleButton set; the cancel button keeps it.
    mOKButton->SetDefault(true);
    mOKButton->Resize();
    // Uses the width as it stands after Resize, so the right edge ends 40 short of the window's
    // whatever the caption's length.
    mOKButton->move(width() - mOKButton->width() - 40, mOKButton->y());
}

void VorelFeedbackWin::ComboBox1_Opening()
{
    mComboBox1->addItem(LocalizedStrings::kcap_bugReport(userLocaleId()));
    mComboBox1->addItem(LocalizedStrings::kcap_Suggestion(userLocaleId()));
    mComboBox1->setCurrentIndex(0);
}

void VorelFeedbackWin::PopupMenu1_Opening()
{
    // This also runs again from OKButton_Pressed when a chosen file is gone, so the old rows must
    // go first.
    mPopupMenu1->clear();
    mPopupMenu1->addItem(LocalizedStrings::kcap_none(userLocaleId()));

    const QString logFile = LogWindow::LogFile();
    QStringList names;
    QDir folder;
    if (!logFile.isEmpty()) {
        folder = QFileInfo(logFile).absoluteDir();
        names = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    }
    // Sorted upwards and then walked backwards, so "b.log" comes before "a.log" and row 1, the
    // preselected one, holds the last name.
    std::sort(names.begin(), names.end());
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const QFileInfo item(folder.filePath(*it));
        // The menu shows the link's own name but stores the file it points to, so the later
        // existence check and the reading work on the real file.
        const QString target = item.isSymLink() ? item.symLinkTarget() : item.absoluteFilePath();
        mPopupMenu1->addItem(*it, target);
    }
    // Without any log file only "None" is there to choose.
    mPopupMenu1->setCurrentIndex(mPopupMenu1->count() > 1 ? 1 : 0);
}

void VorelFeedbackWin::OKButton1_Opening()
{
    OpenButton(*mOKButton1, LocalizedStrings::kcap_Cancel(userLocaleId()));
    mOKButton1->Resize();
}

// --- Buttons and keys -----------------------------------------------------------

bool VorelFeedbackWin::OKButton1_Pressed()
{
    close();
    return false;
}

void VorelFeedbackWin::keyPressEvent(QKeyEvent* event)
{
    // Return typed in the description never gets here, because QTextEdit takes it as a new line.
    if (PressesOK(*event)) {
        event->accept();
        mOKButton->Press();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString VorelFeedbackWin::JSONName(const QString& fileName, const QString& serial)
{
    // Cuts only the last extension, and only when something stands before the dot. With serial 42,
    // "run.1.log" gives "run.1 (42).JSON", ".log" stays whole as ".log (42).JSON", and an empty
    // name gives " (42).JSON".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    return base + QStringLiteral(" (") + serial + QStringLiteral(").JSON");
}

// Uses the same keys as the report with a log, with an empty file name and an empty "data" object
// in place of rows.
OrderedJson VorelFeedbackWin::ReportWithoutLog(const QString& serial, const QString& title,
                                               const QString& description, const QString& email)
{
    return OrderedJson::object({{QStringLiteral("serial"), serial},
                                {QStringLiteral("FileName"), QString()},
                                {QStringLiteral("JSONName"), JSONName(QString(), serial)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("email"), email},
                                {QStringLiteral("data"), OrderedJson::object()}});
}

// Returns true on the paths that leave the window open for another try and false once it has been
// closed.
bool VorelFeedbackWin::OKButton_Pressed()
{
    const QString id = userLocaleId();
    // Trimmed before the test, so a description of only spaces or line breaks counts as missing.
    // Title and e-mail are trimmed too but may be empty.
    const QString description = mTextArea1->toPlainText().trimmed();
    if (description.isEmpty()) {
        mHost.Message(LocalizedStrings::kcap_DescriptionMissing(id), LocalizedStrings::ktxt_DescriptionMissing(id),
                      this);
        return true;
    }
    const QString title = mComboBox1->currentText().trimmed();
    const QString email = mTextField1->text().trimmed();
    // A report names the device "Unknown" before any was read; the
    // preference itself stays empty.
    QString serial = AppProperties::Prefs().Get(Pref::Serial);
    if (serial.isEmpty())
        serial = QStringLiteral("Unknown");

    const int row = mPopupMenu1->currentIndex();
    // Row 0 is the "none" entry and -1 means no selection; both send a report without a file.
    if (row <= 0) {
        OrderedJson report = ReportWithoutLog(serial, title, description, email);
        if (mHost.QuentaAPI)
            mHost.QuentaAPI->SendErrorLog(serial, report);
        close();
        return false;
    }

    const QString path = mPopupMenu1->itemData(row).toString();
    // For a link this is the target's name, which may differ from the one shown in the menu.
    const QString name = QFileInfo(path).fileName();
    LogWindow::Log(QStringLiteral("Exporting Log ") + name, kOrigin, kLocation, QVLog::Debug);
    if (!QFileInfo::exists(path)) {
        // The file went away since the window opened: say so and offer the
        // folder as it is now.
        PopupMenu1_Opening();
        mHost.Message(name, LocalizedStrings::kTXT_SelectUploadFile(id), this);
        return true;
    }
    // An exception from the sending passes through here and skips the close() below.
    sendWithLog(path, serial, title, description, email);
    close();
    return false;
}

void VorelFeedbackWin::sendWithLog(const QString& path, const QString& serial, const QString& title,
                                   const QString& description, const QString& email)
{
    // Calling an empty std::function would throw std::bad_function_call; this check reports the
    // unset hook with a message of its own.
    if (!mHost.SendReportWithLog)
        throw NilObjectException(QStringLiteral("The feedback window has no log reader"), -1);
    const QString name = QFileInfo(path).fileName();
    // The main window reads the file into the report's rows and hands the
    // report to the client; a file that cannot be read throws here.
    mHost.SendReportWithLog(path, OrderedJson::object({{QStringLiteral("serial"), serial},
                                                       {QStringLiteral("FileName"), name},
                                                       {QStringLiteral("JSONName"), JSONName(name, serial)},
                                                       {QStringLiteral("data"), OrderedJson::object()},
                                                       {QStringLiteral("title"), title},
                                                       {QStringLiteral("description"), description},
                                                       {QStringLiteral("email"), email}}));
}
