/*
 * Runs the console windows that queue typed command lines on the serial device and show its
 * replies. They share an installed accessor, asked anew whenever the device is needed, and a list
 * of open consoles ordered by activation. Sending starts from the console whose button was
 * pressed, while replies and progress arrive through static methods that choose a window from the
 * back of that list. The accessor has to be installed before any console can reach a device.
 */
#include "ui/device/VorelConsole.h"

#include "device/link/QVThreadSerialDevice.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>

namespace {

std::function<QVThreadSerialDevice*()>& accessor()
{
    static std::function<QVThreadSerialDevice*()> a;
    return a;
}

QVThreadSerialDevice* device()
{
    return accessor() ? accessor()() : nullptr;
}

const QString Title = QStringLiteral("vorel Console");

// Qt keeps no window order; the consoles keep their own, front-most first.
QList<VorelConsole*>& order()
{
    static QList<VorelConsole*> consoles;
    return consoles;
}

void whiteArea(QTextEdit* area)
{
    QPalette p = area->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    area->setPalette(p);
    area->setAcceptRichText(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::StyledPanel);
}

} // namespace

VorelConsole::VorelConsole(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(Title);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(600, 400);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);

    mTextArea1 = new QTextEdit(this);
    whiteArea(mTextArea1);
    mTextArea1->setTabChangesFocus(false); // Tab inserts a tab
    mButton1 = new QPushButton(QStringLiteral("Send"), this);
    mButton1->setAutoDefault(false);
    mButton1->setDefault(false);
    mResponseArea = new QTextEdit(this);
    whiteArea(mResponseArea);
    mResponseArea->setReadOnly(true);
    mResponseArea->setTabChangesFocus(true);
    mProgressBar1 = new QProgressBar(this);
    mProgressBar1->setRange(0, 100);
    mProgressBar1->setValue(0);
    mProgressBar1->hide();
    setTabOrder(mTextArea1, mButton1);
    setTabOrder(mButton1, mResponseArea);
    setTabOrder(mResponseArea, mProgressBar1);
    connect(mButton1, &QPushButton::clicked, this, &VorelConsole::Button1_Pressed);
    // The resize above reaches resizeEvent only once the window is shown, so the controls get
    // their first places here.
    Layout();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    order().prepend(this);
    Event_Opening();
    show();
}

VorelConsole::~VorelConsole()
{
    // WA_DeleteOnClose destroys the console when it closes; an entry left in the list would dangle
    // and ServingConsole would follow it.
    order().removeAll(this);
}

QList<VorelConsole*> VorelConsole::Consoles()
{
    return order();
}

void VorelConsole::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes on losing activation as well as on gaining it, and only a gain reorders.
    // Removing before prepending keeps a single entry per console.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        order().removeAll(this);
        order().prepend(this);
    }
}

void VorelConsole::SetDeviceAccessor(std::function<QVThreadSerialDevice*()> a)
{
    accessor() = std::move(a);
}

void VorelConsole::Layout()
{
    // The command area grows with the window; the reply area, the button
    // and the bar keep their heights at the bottom.
    const int w = width(), h = height();
    // At 600 by 400 this area is 253 high and ends at 264, just above the reply area at 272. At
    // the minimum height of 64 the difference is -83, hence the floor of 0.
    mTextArea1->setGeometry(20, 11, w - 40, std::max(0, h - 147));
    mResponseArea->setGeometry(20, h - 128, w - 40, 87);
    mButton1->setGeometry(w - 100, h - 31, 80, 20);
    mProgressBar1->setGeometry(20, h - 31, std::max(0, w - 132), 20);
}

void VorelConsole::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void VorelConsole::Event_Opening()
{
    QVThreadSerialDevice* d = device();
    if (d && d->TaskRunning())
        setWindowTitle(Title + QLatin1Char(' ') + d->PortName());
}

void VorelConsole::Button1_Pressed()
{
    mButton1->setEnabled(false);
    mResponseArea->clear();
    QVThreadSerialDevice* d = device();
    if (d && d->TaskRunning()) {
        static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\r|\\n"));
        const QStringList lines = mTextArea1->toPlainText().split(lineEnd);
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            if (!line.isEmpty())
                d->QueueWrite(line);
        }
    }
    mButton1->setEnabled(true);
}

VorelConsole* VorelConsole::ServingConsole()
{
    const QList<VorelConsole*>& consoles = order();
    // Consoles opened as A, B, C stand in the list as C, B, A, so A serves; once A is activated
    // the list is A, C, B and B serves. Hidden consoles are passed over.
    for (auto it = consoles.crbegin(); it != consoles.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return nullptr;
}

void VorelConsole::ShowWriteResult(const QString& reply)
{
    if (VorelConsole* console = ServingConsole()) {
        // Button1_Pressed leaves the area empty, so the first reply after it stands below a blank
        // line.
        console->mResponseArea->setPlainText(console->mResponseArea->toPlainText() + QLatin1Char('\n') + reply);
        console->mProgressBar1->hide();
    }
}

void VorelConsole::ShowSendProgress(double percent)
{
    if (VorelConsole* console = ServingConsole()) {
        console->mProgressBar1->show();
        // The fraction is cut off, so 99.7 shows as 99. QProgressBar ignores values outside its
        // range of 0 to 100 and keeps the previous one.
        console->mProgressBar1->setValue(int(percent));
    }
}
