#include "MainWindowStandIns.h"

#include "ExtensionModuleWindows.h"
#include "RoundButton.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace standin {

PackPanel::PackPanel(QWidget* parent) : QWidget(parent), mPackButton(new RoundButton(this))
{
    mPackButton->SetEnabled(false);
}

QList<VorelProgramPtr> VorelHeadlessProgramControl::SelectedPrograms() const
{
    QList<VorelProgramPtr> out;
    for (const VorelProgramPtr& program : mRows)
        if (program && program->Selected())
            out << program;
    return out;
}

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

void ShowMessage(const QString& title, const QString& message, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::Ok, parent);
    box->setInformativeText(message);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ExtensionModule::ShowWithin(box, parent);
}

} // namespace standin
