/*
 * Provides the log's window and hooks it into the log in core. Attach registers callbacks, and the
 * log calls the view maker when it needs a window. From then on the log drives the window through
 * the LogView methods. A close by the user and a close at the end of the run both arrive in
 * closeEvent, where a flag set by CloseForRun tells them apart.
 */
#include "ui/log/LogWindowView.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "core/LocalizedStrings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Keeps a selected row in its level's colour.
class LevelColourDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills the option's palette, so the colour has to be replaced after it.
        // Selected text is drawn in HighlightedText, which would otherwise hide the level's
        // colour.
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant colour = index.data(Qt::ForegroundRole);
        if (colour.isValid())
            option->palette.setColor(QPalette::HighlightedText, colour.value<QColor>());
    }
};

// The log's list lays its rows out only while it can be seen. The window is
// hidden for most runs while lines keep coming, and each turn of the event
// loop that added some would measure the last rows' text again.
class LogListView : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void updateGeometries() override
    {
        // However many updates arrive while hidden, they leave a single debt, which showEvent
        // settles.
        if (!isVisible()) {
            mGeometriesOwed = true;
            return;
        }
        mGeometriesOwed = false;
        QTreeView::updateGeometries();
    }
    void showEvent(QShowEvent* event) override
    {
        // Qt marks a widget visible before it sends the show event, so this call passes the check
        // above and does the work.
        if (mGeometriesOwed)
            updateGeometries();
        QTreeView::showEvent(event);
    }

private:
    bool mGeometriesOwed = false;
};

} // namespace

void LogWindowView::Attach()
{
    LogWindow::SetDarkModeProvider(&Appearance::isDark);
    LogWindow::SetObjectCounter([] { return qint64(QApplication::allWidgets().size()); });
    LogWindow::SetViewMaker([](LogListModel* model) -> LogView* {
        auto* view = new LogWindowView(model);
        // The level colours follow the appearance.
        QObject::connect(&Appearance::instance(), &Appearance::Changed, view->mLogList->viewport(),
                         qOverload<>(&QWidget::update));
        return view;
    });
}

LogWindowView* LogWindowView::Instance()
{
    // The cast also yields nullptr when the log has no view or one of another class.
    return dynamic_cast<LogWindowView*>(LogWindow::View());
}

LogWindowView::LogWindowView(LogListModel* model) : QWidget(nullptr), mModel(model)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Untitled"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(782, 660);

    mLogList = new LogListView(this);
    mLogList->setModel(model);
    mLogList->setRootIsDecorated(false);
    mLogList->setItemsExpandable(false);
    mLogList->setSelectionMode(QAbstractItemView::SingleSelection);
    mLogList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mLogList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mLogList->setItemDelegate(new LevelColourDelegate(mLogList));
    mLogList->header()->setStretchLastSection(true);
    mLogList->header()->setSectionResizeMode(QHeaderView::Interactive);
    mLogList->setColumnWidth(0, 130);
    mLogList->setColumnWidth(1, 100);
    mLogList->setColumnWidth(2, 100);

    mOpenLog = new QPushButton(LocalizedStrings::kcap_OpenLogFolder(AppProperties::UserLocale()), this);
    mOpenLog->setFixedSize(184, 20);
    mOpenLog->setAutoDefault(false);
    connect(mOpenLog, &QPushButton::clicked, this, &LogWindowView::OpenLog_Pressed);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 5, 11, 7);
    buttons->addStretch();
    buttons->addWidget(mOpenLog);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mLogList, 1);
    layout->addLayout(buttons);
    setTabOrder(mLogList, mOpenLog);
}

LogWindowView::~LogWindowView()
{
    // Tells the log to let go of this view, which is about to be gone.
    LogWindow::DetachView(this);
}

void LogWindowView::ShowAndHideUnseen()
{
    if (isVisible())
        return; // shown by the user already: it stays
    const bool unseen = testAttribute(Qt::WA_DontShowOnScreen);
    // Must be set before show(), which otherwise puts the window on the screen. The earlier value
    // is restored afterwards so that a later show() behaves normally.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, unseen);
}

void LogWindowView::ShowFileName(const QString& name)
{
    setWindowTitle(name);
}

void LogWindowView::ApplyFrame(const QRect& frame)
{
    move(frame.topLeft());
    resize(frame.size());
}

QRect LogWindowView::Frame() const
{
    // pos() includes the window's border and size() does not, which matches move() and resize() in
    // ApplyFrame. Mixing in geometry() would shift the window by its border with each store and
    // restore.
    return QRect(pos(), size());
}

void LogWindowView::CloseForRun()
{
    // Has to be set before close(), because closeEvent runs inside that call and would otherwise
    // only hide the window.
    mClosingForRun = true;
    close();
    deleteLater(); // the caller may still be inside one of this window's handlers
}

void LogWindowView::closeEvent(QCloseEvent* event)
{
    if (mClosingForRun) {
        event->accept();
        return;
    }
    // Closed by the user during the run: the log goes on, only the window
    // goes away until it is shown again.
    try {
        // The frame is stored while the window is still shown. A failure to store it is dropped,
        // since the window must still hide and an exception must not escape from a Qt event
        // handler.
        LogWindow::StoreFrame(Frame());
    } catch (...) {
    }
    hide();
    // Ignoring the event stops Qt from carrying out the close; the hiding has already been done
    // above.
    event->ignore();
}

void LogWindowView::OpenLog_Pressed()
{
    const QString file = LogWindow::LogFile();
    if (file.isEmpty())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    // A folder that no longer exists is not passed to the desktop, so the press then does nothing.
    if (QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
