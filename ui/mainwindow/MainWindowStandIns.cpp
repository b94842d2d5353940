#include "MainWindowStandIns.h"

#include "ExtensionModuleWindows.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace standin {

VirtualPagePanel::VirtualPagePanel(QObject* parent) : QObject(parent)
{
    QTimer::singleShot(0, this, &VirtualPagePanel::Opening);
}

void VirtualPagePanel::AddControls(qint64 page, const QList<QWidget*>& controls)
{
    auto& members = mPages[page];
    for (QWidget* control : controls)
        members << QPointer<QWidget>(control);
}

QList<QWidget*> VirtualPagePanel::Members(qint64 page) const
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& member : mPages.value(page))
        if (member)
            out << member.data();
    return out;
}

void VirtualPagePanel::SetPanelIndex(qint64 index)
{
    if (mIndex >= 0)
        for (QWidget* member : Members(mIndex))
            member->hide();
    if (index >= 0)
        for (QWidget* member : Members(index))
            member->show();
    mIndex = index;
}

DazurevoWall::DazurevoWall(QWidget* parent) : QWidget(parent), mVert(new QScrollBar(Qt::Vertical, this))
{
    mVert->setRange(0, 0);
}

void DazurevoWall::resizeEvent(QResizeEvent*)
{
    constexpr int kBar = 16;
    mVert->setGeometry(width() - kBar, 0, kBar, height());
}

VorelProgress::VorelProgress(const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent, Qt::Dialog), mMessage(new QLabel(message, this)), mBar(new QProgressBar(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mMessage);
    layout->addWidget(mBar);
    mBar->setRange(0, 100);
    resize(360, 90);
    ExtensionModule::ShowWithin(this, parent);
}

void VorelProgress::SetProgress(double percent, const QString& message)
{
    mBar->setValue(int(percent));
    if (!message.isEmpty())
        mMessage->setText(message);
}

void VorelProgress::CloseDelayed()
{
    QTimer::singleShot(400, this, &QWidget::close);
}

QString VorelProgress::Message() const
{
    return mMessage->text();
}

namespace {
VorelMessage::TestAnswerer& testAnswerer()
{
    static VorelMessage::TestAnswerer answerer;
    return answerer;
}
} // namespace

VorelMessageDialog::VorelMessageDialog(const QString& title, const QString& message, QWidget* parent,
                                       const QStringList& captions)
    : QDialog(parent), mTitle(title), mMessage(message), mCaptions(captions)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(message, this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    for (qsizetype i = 0; i < captions.size(); ++i) {
        auto* button = new QPushButton(captions[i], this);
        button->setDefault(i == 0);
        connect(button, &QPushButton::clicked, this, [this, caption = captions[i]] { Press(caption); });
        layout->addWidget(button);
    }
}

void VorelMessageDialog::Press(const QString& caption)
{
    mPressed = mCaptions.contains(caption) ? caption : QString();
    done(mPressed.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
}

QString VorelMessage::RunModal(const QString& title, const QString& message, QWidget* parent,
                               const QStringList& captions)
{
    QPointer<VorelMessageDialog> dialog = new VorelMessageDialog(title, message, parent, captions);
    dialog->setWindowModality(Qt::WindowModal);
    if (testAnswerer())
        QTimer::singleShot(0, dialog, [dialog] {
            const QString answer = testAnswerer()(*dialog);
            if (dialog)
                dialog->Press(answer);
        });
    dialog->exec();
    const QString pressed = dialog ? dialog->Pressed() : QString();
    delete dialog;
    return pressed;
}

void VorelMessage::SetTestAnswerer(TestAnswerer answerer)
{
    testAnswerer() = std::move(answerer);
}

VorelFeedbackWin::VorelFeedbackWin() : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(784, 400);
}

void ShowMessage(const QString& title, const QString& message, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    // Messages may carry texts of the service: never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ExtensionModule::ShowWithin(box, parent);
}

} // namespace standin
