// The library on the main window against a real encrypted fixture library
// (built by the seed tool from tests/ui/mainwindow/library-data with the
// build): the quick
// pack and the tiles, their lazy fill and the trailing wall refresh, the one
// highlighted program, the Load button, favourites, the heading, the wheel
// and the start-up road to USB detection, news and the update check.
#include "MainWindowTestSupport.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "device/link/BrenkoUSBWatcher.h"
#include "platform/ClockTimer.h"
#include "ui/controls/ControlPaint.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/library/InfoControl.h"
#include "library/LibraryDatabase.h"
#include "ui/library/PackPanel.h"
#include "PaintedTexts.h"
#include "QtPrinters.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "library/FrequencyCipher.h"
#include "library/LibrarySchema.h"
#include "Screenshot.h"
#include "service/UpdateCheckLink.h"
#include "platform/UsbWatchBackend.h"
#include "ui/library/VorelColors.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The update checker as the web-service client sees it; counts what the
// library build hands it.
class CountingUpdateLink : public UpdateCheckLink {
public:
    QString UpdaterRSAKey() override { return QStringLiteral("rsa-key"); }
    QString UpdateruserName() override { return QStringLiteral("updater"); }
    QString UpdaterPW() override { return QStringLiteral("update-pass"); }
    void SetInformOnUpdateResult(bool) override {}
    void SetServerPublicRSAKey(const QString& key) override { rsaKey = key; }
    void SetUpdateURL(const QString& url) override
    {
        url_ = url;
        ++configured;
    }
    void SetUserName(const QString& user) override { userName = user; }
    void SetPassword(const QString& password) override { this->password = password; }
    QString UpdateURL() override { return url_; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>&, int, int) override
    {
        ++finished;
    }
    QString rsaKey, userName, password, url_;
    int configured = 0;
    int finished = 0;
};

QStringList names(const QList<VorelProgramPtr>& programs)
{
    QStringList out;
    for (const VorelProgramPtr& p : programs)
        out << p->Name();
    return out;
}

// A stored library of `categories` categories of `perCategory` programs each.
void writeSlicedLibrary(const QByteArray& key, int categories, int perCategory)
{
    const QString path = LibraryDatabase::LibraryFilePath();
    QFile::remove(path);
    SQLConnection db;
    db.Connect(path);
    ASSERT_EQ(db.SQLiteSetKey(LibraryDatabase::kKeyPrefix + key), 0);
    db.setAutoCommit(false);
    LibrarySchema::Migrate(db, 0, nullptr);
    FrequencyCipherSession cipher;
    QStringList all;
    for (int c = 1; c <= categories; ++c) {
        db.SQLExecute("INSERT INTO ProgramCategories (CategoryName, DBIndex) VALUES (?, ?)",
                      {QString("Category %1").arg(c), c});
        for (int p = 0; p < perCategory; ++p) {
            const int index = c * 10000 + p;
            db.SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                          "isFavorite, DBIndex, modulation) VALUES (?, ?, 12, ?, ?, 0, ?, 0.5)",
                          {QString("P%1").arg(index), QString("d"), c, cipher.Encrypt("100,200,"), index});
            all << QString::number(index);
        }
    }
    db.SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                  "VALUES ('large', ?, '10001', 1, 0, 1)",
                  {all.join(',')});
    db.Commit();
}

class MainWindowLibraryTest : public ::testing::Test, public vtest::MainWindowFixture {
protected:
    MainWindowLibraryTest()
    {
        BrenkoUSBWatcher::SetEventSourceFactory([this] {
            ++usbSources;
            return std::make_unique<FakeUsbEventSource>();
        });
        link = std::make_shared<CountingUpdateLink>();
        configure = [this](MainWindowServices& services) { services.UpdateCheck = link; };
    }
    ~MainWindowLibraryTest() override
    {
        close();
        BrenkoUSBWatcher::SetEventSourceFactory({});
        Appearance::setOverride(std::nullopt);
    }

    void SetUp() override
    {
        // The fixture library, copied where the window looks for its library.
        const QString target = LibraryDatabase::LibraryFilePath();
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(VOREL_FIXTURE_LIBRARY, target)) << VOREL_FIXTURE_LIBRARY;
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The window on a library of its own (writeSlicedLibrary).
    MainWindow& openSliced(const QByteArray& key, int categories, int perCategory)
    {
        writeSlicedLibrary(key, categories, perCategory);
        configure = [this, key](MainWindowServices& services) {
            services.UpdateCheck = link;
            services.DatabaseKey = [key] { return key; };
        };
        return open();
    }

    MainWindow& openLibrary()
    {
        MainWindow& w = open();
        EXPECT_TRUE(vtest::waitUntil([&] { return w.Controls().ProgramWall->ItemCount() > 0; }));
        return w;
    }

    VorelProgramControl* tile(MainWindow& w, int index)
    {
        return qobject_cast<VorelProgramControl*>(w.Controls().ProgramWall->Item(index));
    }
    static QList<VorelProgramPtr> rows(VorelProgramControl* t)
    {
        QList<VorelProgramPtr> out;
        VorelProgramListbox* list = t->VorelProgramListbox1();
        for (int r = 0; r <= list->lastRowIndex(); ++r)
            out << list->ProgramAt(r);
        return out;
    }
    static QString infoText(MainWindow& w) { return w.Controls().ProgInfo->InfoText()->toPlainText(); }

    int usbSources = 0;
    std::shared_ptr<CountingUpdateLink> link;
};

TEST_F(MainWindowLibraryTest, TilesAndQuickPackFollowTheLibraryInItsOrders)
{
    MainWindow& w = openLibrary();

    // One tile per category with programs, in the tree's order; the empty
    // category uses up no palette entry.
    ASSERT_EQ(w.Controls().ProgramWall->ItemCount(), 3);
    const QStringList titles{"Fixture Sweeps", "Fixture Tones", "Fixture Sequences"};
    const QList<qint64> indexes{10, 30, 40};
    for (int i = 0; i < 3; ++i) {
        VorelProgramControl* t = tile(w, i);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Title(), titles[i]);
        EXPECT_EQ(t->DBIndex, indexes[i]);
        EXPECT_EQ(t->TitleSize(), 14);
        EXPECT_TRUE(t->IgnoreScroll());
        for (bool dark : {false, true}) {
            EXPECT_EQ((dark ? t->HeaderBackgroundColorDM() : t->HeaderBackgroundColor()),
                      vorelColors::ProgramTitleBackgroundColor(i, dark))
                << i;
        }
    }

    // Each tile filled itself when it opened, in the library's own order.
    EXPECT_EQ(names(rows(tile(w, 0))), (QStringList{"Sweep Gamma", "Sweep Alpha", "sweep beta"}));
    EXPECT_EQ(names(rows(tile(w, 2))), (QStringList{"Sequence Four", "Sequence Three", "Sequence Two", "Sequence One"}));
    const VorelProgramPtr alpha = rows(tile(w, 0)).value(1);
    EXPECT_EQ(*alpha->Frequencies(), (QList<double>{528, 639.5, 741}));
    EXPECT_EQ(alpha->FrequencyCount(), 3);
    EXPECT_TRUE(alpha->Favorite());
    EXPECT_FALSE(alpha->Selected());
    EXPECT_EQ(alpha->DatabaseIndex(), 101);
    EXPECT_EQ(alpha->Slot.load(), 0);

    // The quick pack in its own order; buttons as the build leaves them.
    EXPECT_EQ(names(w.Controls().PackPanel1->AllPrograms()), (QStringList{"Tone Two", "Sweep Alpha", "Sequence One"}));
    EXPECT_TRUE(w.Controls().PackPanel1->PackButton()->Enabled());
    EXPECT_EQ(w.Controls().PackPanel1->PackButton()->ProgressCaption(), "Installing");
    EXPECT_FALSE(w.Controls().LoadButton->Enabled());
    EXPECT_FALSE(w.Controls().DeleteButton->Enabled());
    EXPECT_EQ(infoText(w), "Database Version 7\nFixture library for the main window tests.");

    // Sorted by name: a reload leaves no old tile content or pack entry and
    // does not touch the device list. The tiles are handed on to the new
    // categories: each opens anew and fills itself.
    const VorelProgramPtr held = VorelProgram::Create("Held", "", 4, {}, false, false, 0, 0, 999);
    w.Controls().VorelProgramControl1->AddProgram(held, 5);
    QList<QPointer<QWidget>> oldTiles;
    for (int i = 0; i < 3; ++i)
        oldTiles << QPointer<QWidget>(tile(w, i));
    // A record only the old tiles hold is freed once they go (on a thread),
    // and the tiles still waiting for deletion no longer list anything.
    const std::weak_ptr<VorelProgram> gamma = rows(tile(w, 0)).value(0);
    ASSERT_FALSE(gamma.expired());
    tile(w, 0)->VorelProgramListbox1()->setSelectedRow(1);
    const int fills = logs.count("Loaded Program Library Control");
    AppProperties::Prefs().SetValue("SortLibrary", "True");
    w.RefreshLibrary();
    for (const QPointer<QWidget>& old : oldTiles) {
        if (auto* oldTile = qobject_cast<VorelProgramControl*>(old.data())) {
            EXPECT_EQ(oldTile->ProgramCount(), 0);
        }
    }
    EXPECT_TRUE(vtest::waitUntil([&] { return gamma.expired(); }));
    ASSERT_TRUE(vtest::waitUntil([&] { return MainWindowTestSeam(w).LibraryBuilt(); }));
    ASSERT_EQ(w.Controls().ProgramWall->ItemCount(), 3);
    EXPECT_EQ(logs.count("Loaded Program Library Control"), fills + 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(vtest::waitUntil([&] { return tile(w, i)->isVisible(); })) << i;
        EXPECT_EQ(tile(w, i)->SelectedProgram(), nullptr) << i;
        EXPECT_EQ(tile(w, i)->HeaderBackgroundColor(), vorelColors::ProgramTitleBackgroundColor(i, false)) << i;
    }
    // Categories by name too: the sweeps come second now; case is ignored.
    EXPECT_EQ(tile(w, 0)->Title(), "Fixture Sequences");
    EXPECT_EQ(names(rows(tile(w, 1))), (QStringList{"Sweep Alpha", "sweep beta", "Sweep Gamma"}));
    EXPECT_EQ(names(w.Controls().PackPanel1->AllPrograms()), (QStringList{"Sequence One", "Sweep Alpha", "Tone Two"}));
    EXPECT_EQ(w.Controls().VorelProgramControl1->VorelProgramListbox1()->ProgramAt(0), held);
    EXPECT_EQ(unhandled, 0);
}

TEST_F(MainWindowLibraryTest, FillsPushTheWallRefreshBackAndAFailedFillArmsNone)
{
    MainWindow& w = openLibrary();
    ClockTimer* refresh = w.Controls().RefreshWallTimer;
    QSignalSpy ran(refresh, &ClockTimer::Action);
    clock.advance(2000ms);
    QCoreApplication::processEvents();
    ASSERT_EQ(ran.count(), 1); // the fills of the opening

    // Three fills 300 ms apart: one refresh, 2000 ms after the last.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            clock.advance(300ms);
        w.HandleProgramInit(tile(w, i));
    }
    clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.count(), 1);
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.count(), 2);

    // A tile whose category the tree lacks stays empty, is reported and
    // leaves the cancelled refresh cancelled.
    w.HandleProgramInit(tile(w, 0));
    VorelProgramControl stray("Stray", 0, 14);
    stray.DBIndex = 77;
    logs.clear();
    w.HandleProgramInit(&stray);
    EXPECT_EQ(stray.ProgramCount(), 0);
    EXPECT_EQ(refresh->runMode(), ClockTimer::RunModes::Off);
    EXPECT_TRUE(logs.contains("MainWindow.HandleProgramInit", QVLog::Failure));
    EXPECT_FALSE(logs.contains("Loaded Program Library Control"));
    clock.advance(5000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.count(), 2);
}

TEST_F(MainWindowLibraryTest, OneHighlightAcrossTilesQuickPackAndDeviceList)
{
    MainWindow& w = openLibrary();
    VorelProgramControl* sweeps = tile(w, 0);
    VorelProgramControl* sequences = tile(w, 2);
    VorelProgramListbox* device = w.Controls().VorelProgramControl1->VorelProgramListbox1();
    w.Controls().VorelProgramControl1->AddProgram(VorelProgram::Create("On device", "", 4, {}, false, false, 0, 0, 1), 1);

    // A description with "|" shows as lines; markup stays text.
    sweeps->VorelProgramListbox1()->setSelectedRow(2);
    EXPECT_EQ(infoText(w), "sweep beta\nA lower-case name <b>not bold</b>.");
    sweeps->VorelProgramListbox1()->setSelectedRow(1);
    EXPECT_EQ(infoText(w), "Sweep Alpha\nFirst sweep.\nSecond line of the sweep.");

    device->setSelectedRow(0);
    sequences->VorelProgramListbox1()->setSelectedRow(0);
    EXPECT_EQ(sweeps->VorelProgramListbox1()->selectedRow(), -1);
    EXPECT_EQ(device->selectedRow(), -1);
    EXPECT_EQ(infoText(w), "Sequence Four\nA fourth sequence.");

    // The quick pack takes the highlight from every tile; a deselection
    // changes nothing outside the panel.
    emit w.Controls().PackPanel1->ItemSelectionChanged(0, true);
    EXPECT_EQ(sequences->VorelProgramListbox1()->selectedRow(), -1);
    EXPECT_EQ(infoText(w), "Tone Two\nTwo tones.");
    sweeps->VorelProgramListbox1()->setSelectedRow(0);
    emit w.Controls().PackPanel1->ItemSelectionChanged(1, false);
    emit w.Controls().PackPanel1->ItemSelectionChanged(-1, true);
    EXPECT_EQ(sweeps->VorelProgramListbox1()->selectedRow(), 0);
    EXPECT_EQ(infoText(w), "Sweep Gamma\nThird sweep.");
    EXPECT_EQ(unhandled, 0);
}

TEST_F(MainWindowLibraryTest, LoadButtonFollowsTheMarksWhileIdleAndTheHeadingCountsThem)
{
    MainWindow& w = openLibrary();
    w.setFixedSize(w.size()); // keep the layout still for the probes
    const auto mark = [&](int t, int row) {
        const VorelProgramPtr p = rows(tile(w, t)).value(row);
        p->SetSelected(true);
        emit tile(w, t)->ProgSelectionChanged(p);
    };
    // The heading's count stands right of the title, three bold blanks away.
    const double x2 = ControlPaint::TextWidth(ControlPaint::Font(AppProperties::BoldFont(), 18),
                                              "Frequency Program Library   ");
    const auto countInk = [&](bool dark) {
        const QImage image = vtest::renderWidget(*w.Controls().LibraryLabel, dark, 2);
        const QColor ink = dark ? QColor(0xAB, 0x4D, 0xFF) : QColor(0xB4, 0x5E, 0xE9);
        int title = 0, count = 0;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - ink.red()) < 24 && qAbs(c.green() - ink.green()) < 24 &&
                    qAbs(c.blue() - ink.blue()) < 24 && c.alpha() > 200)
                    (x < 2 * x2 - 2 ? title : count)++;
            }
        return std::pair(title, count);
    };
    EXPECT_GT(countInk(false).first, 0);
    EXPECT_EQ(countInk(false).second, 0);

    mark(0, 0);
    EXPECT_TRUE(w.Controls().LoadButton->Enabled());
    EXPECT_EQ(w.MarkedProgramCount(), 1);
    mark(2, 1);
    mark(2, 3);
    EXPECT_EQ(w.MarkedProgramCount(), 3);
    EXPECT_TRUE(w.Controls().LoadButton->Enabled());
    for (bool dark : {false, true})
        EXPECT_GT(countInk(dark).second, 0) << dark;
    // The trailing wall refresh lays the tiles out; the page at both ratios
    // and appearances, the first tile's header band in its palette colour.
    clock.advance(2000ms);
    ASSERT_TRUE(vtest::waitUntil([&] { return w.Controls().ProgramWall->updatesEnabled(); })); // the wall's own relayout
    const QPoint band = tile(w, 0)->mapTo(w.Controls().Content, QPoint(tile(w, 0)->width() / 2, 4));
    for (const vtest::Shot& shot : vtest::renderShots(*w.Controls().Content, "library-page"))
        EXPECT_EQ(vtest::probe(shot.image, band), vorelColors::ProgramTitleBackgroundColor(0, shot.dark))
            << shot.dark << " " << shot.ratio;

    // Busy: disabled; idle again with no marks: disabled.
    w.Controls().Vorel->setBusy(true);
    w.HandleProgramSelectionChange(nullptr, nullptr);
    EXPECT_FALSE(w.Controls().LoadButton->Enabled());
    w.Controls().Vorel->setBusy(false);
    w.HandleProgramSelectionChange(nullptr, nullptr);
    EXPECT_TRUE(w.Controls().LoadButton->Enabled());
    for (int t : {0, 2})
        tile(w, t)->UnselectAll();
    w.HandleProgramSelectionChange(nullptr, nullptr);
    EXPECT_FALSE(w.Controls().LoadButton->Enabled());
}

TEST_F(MainWindowLibraryTest, HeadingTextsForOneAndSeveralMarks)
{
    MainWindow& w = openLibrary();
    setContentSize(1200, 700);
    finishResize();
    // The heading draws through the same count the Load button uses; the
    // texts are checked on a recording painter.
    const auto heading = [&] {
        return vtest::paintedTexts([&](QPainter& g) { w.LibraryLabel_Paint(w.Controls().LibraryLabel, g); });
    };
    EXPECT_EQ(heading(), QStringList{"Frequency Program Library"});
    rows(tile(w, 1)).value(0)->SetSelected(true);
    EXPECT_EQ(heading(), (QStringList{"Frequency Program Library", "1 Program Selected"}));
    rows(tile(w, 0)).value(0)->SetSelected(true);
    rows(tile(w, 0)).value(2)->SetSelected(true);
    EXPECT_EQ(heading(), (QStringList{"Frequency Program Library", "3 Programs Selected"}));

    // At the narrowest width the window allows and at its design width the
    // whole count shows, smaller where need be, and no ink reaches the
    // canvas's right edge (a text running past it would be cut there).
    for (const int width : {800, 900}) {
        setContentSize(width, 700);
        finishResize();
        EXPECT_EQ(heading(), (QStringList{"Frequency Program Library", "3 Programs Selected"})) << width;
        QWidget& label = *w.Controls().LibraryLabel;
        for (const vtest::Shot& shot : vtest::renderShots(label, QStringLiteral("library-heading-%1").arg(width))) {
            const QColor ink = shot.dark ? QColor(0xAB, 0x4D, 0xFF) : QColor(0xB4, 0x5E, 0xE9);
            int right = -1;
            for (int x = 0; x < shot.image.width(); ++x)
                for (int y = 0; y < shot.image.height(); ++y) {
                    const QColor c = shot.image.pixelColor(x, y);
                    if (qAbs(c.red() - ink.red()) < 40 && qAbs(c.green() - ink.green()) < 40 &&
                        qAbs(c.blue() - ink.blue()) < 40 && c.alpha() > 160)
                        right = x;
                }
            // The count's ink lies in the right half, short of the edge.
            EXPECT_GT(right, shot.image.width() / 2) << width << " " << shot.dark << " " << shot.ratio;
            EXPECT_LT(right, shot.image.width() - int(2 * shot.ratio)) << width << " " << shot.dark << " " << shot.ratio;
        }
    }
}

TEST_F(MainWindowLibraryTest, AFavouriteIsStoredMirroredOnTheDeviceAndTurnedBackWhenItFails)
{
    MainWindow* w = &openLibrary();
    const VorelProgramPtr gamma = rows(tile(*w, 0)).value(0);
    ASSERT_EQ(gamma->Name(), "Sweep Gamma");
    ASSERT_FALSE(gamma->Favorite());
    // The device holds the same program in slots 3 and 7, and another one.
    QList<VorelProgramPtr> onDevice;
    for (qint64 index : {103, 302, 103}) {
        onDevice << VorelProgram::Create("x", "", 4, {}, false, false, 0, 0, index);
        w->Controls().VorelProgramControl1->AddProgram(onDevice.last(), onDevice.size());
    }

    gamma->SetFavorite(true);
    emit tile(*w, 0)->ProgFavoriteChanged(gamma);
    EXPECT_TRUE(onDevice[0]->Favorite());
    EXPECT_FALSE(onDevice[1]->Favorite());
    EXPECT_TRUE(onDevice[2]->Favorite());
    EXPECT_EQ(logs.count("Favorite Change True"), 1);

    // Read back after reopening.
    close();
    w = &openLibrary();
    EXPECT_TRUE(rows(tile(*w, 0)).value(0)->Favorite());
    EXPECT_TRUE(rows(tile(*w, 0)).value(1)->Favorite()); // Sweep Alpha, a favourite of the fixture

    // Nothing stored: the star goes back and the failure is reported.
    const VorelProgramPtr alpha = rows(tile(*w, 0)).value(1);
    w->SQLDB()->Close();
    logs.clear();
    alpha->SetFavorite(false);
    emit tile(*w, 0)->ProgFavoriteChanged(alpha);
    EXPECT_TRUE(alpha->Favorite());
    EXPECT_TRUE(logs.contains("MainWindow.HandleProgramsFavoriteChange", QVLog::Failure));
    EXPECT_FALSE(logs.contains("Favorite Change"));
}

TEST_F(MainWindowLibraryTest, TheWheelOverATileScrollsTheWall)
{
    MainWindow& w = openLibrary();
    VorelProgramControl* t = tile(w, 2);
    QScrollBar* bar = w.Controls().ProgramWall->Vert();
    const struct {
        int wall, tile, deltaY, from, to;
    } cases[] = {{600, 300, 3, 40, 52}, {700, 500, -1, 10, 7}, {600, 0, 3, 40, 40}};
    for (const auto& c : cases) {
        w.Controls().ProgramWall->resize(w.Controls().ProgramWall->width(), c.wall);
        t->resize(t->width(), c.tile);
        bar->setRange(0, 10000);
        bar->setValue(c.from);
        w.HandleListScroll(t, 5, c.deltaY);
        EXPECT_EQ(bar->value(), c.to) << c.wall << " " << c.tile << " " << c.deltaY;
    }

    // A real wheel step over the tile's list moves the wall, not the list.
    w.Controls().ProgramWall->resize(w.Controls().ProgramWall->width(), 300);
    t->resize(t->width(), 150);
    bar->setRange(0, 10000);
    bar->setValue(500);
    QWidget* viewport = t->VorelProgramListbox1()->viewport();
    const QPointF at(10, 10);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    EXPECT_NE(bar->value(), 500);
    EXPECT_EQ(t->VorelProgramListbox1()->topRow(), 0);
}

TEST_F(MainWindowLibraryTest, StartUpReachesUsbNewsAndUpdateCheckOnEveryReloadButNotOffline)
{
    quentafake::QuentaFake fake({"test-secret", "updater", "update-pass", false, 0});
    ASSERT_TRUE(fake.start());
    fake.setFile(quentafake::QuentaFake::kUpdateInformationPath, "update information");
    QStringList questions; // a failed request would ask Retry or Continue
    VorelMessage::SetTestAnswerer([&](VorelMessageDialog& q) {
        questions << q.Message();
        return QString();
    });
    MainWindow& w = openLibrary();
    EXPECT_EQ(usbSources, 1);
    const int configured = link->configured; // the opening's build (online or not, by its timing)

    // Against the fake service: a reload asks again, USB detection starts once.
    kivQuentaAPI* api = w.Controls().QuentaAPI;
    api->HostURL = fake.baseUrl();
    api->UpdateInformationURL = fake.baseUrl() + quentafake::QuentaFake::kUpdateInformationPath;
    api->setExtraCaFile(fake.caFile());
    api->SetSharedSecretSource([] { return SecureText(QByteArray("test-secret")); });
    const auto updateRequests = [&] {
        int n = 0;
        for (const auto& r : fake.requests())
            n += r.path == quentafake::QuentaFake::kUpdateInformationPath;
        return n;
    };
    w.RefreshLibrary();
    ASSERT_TRUE(vtest::waitUntil([&] { return fake.requests("news").size() == 1 && updateRequests() == 1; }));
    EXPECT_EQ(link->configured, configured + 1);
    EXPECT_EQ(link->url_, api->UpdateInformationURL);
    EXPECT_EQ(link->rsaKey, "rsa-key");
    EXPECT_EQ(link->userName, "updater");
    EXPECT_EQ(link->password, "update-pass");
    EXPECT_TRUE(logs.contains("Checking for Updates"));
    EXPECT_TRUE(vtest::waitUntil([&] { return link->finished >= 1; }));
    EXPECT_EQ(usbSources, 1);

    w.Service()->SetOfflineMode(true);
    w.RefreshLibrary();
    ASSERT_TRUE(vtest::waitUntil([&] { return MainWindowTestSeam(w).LibraryBuilt(); }));
    EXPECT_EQ(w.Controls().ProgramWall->ItemCount(), 3);
    EXPECT_TRUE(w.Controls().PackPanel1->PackButton()->Enabled());
    EXPECT_EQ(link->configured, configured + 1);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(fake.requests("news").size(), 1);
    EXPECT_EQ(updateRequests(), 1);
    EXPECT_EQ(usbSources, 1);
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    VorelMessage::SetTestAnswerer({});
}

// A large library does not hold the window while its tiles are made: they
// are added a slice of about 2,000 program rows per turn of the event loop,
// every tile whole; what the build does after the tiles (the pack button,
// USB detection) comes after the last slice; a reload meanwhile starts over.
TEST_F(MainWindowLibraryTest, ALargeLibrarysTilesComeInSlicesAndTheBuildGoesOnAfterTheLast)
{
    const QByteArray key = "tile-slices-key";
    MainWindow& w = openSliced(key, 5, 1000);
    ASSERT_EQ(w.Controls().ProgramWall->ItemCount(), 5);
    const int usbLogs = logs.count("Initializing USB Watcher");
    EXPECT_EQ(usbLogs, 1);

    MainWindowTestSeam seam(w);
    // A change of the sort order reloads: the library is read on a worker,
    // the window's thread goes back to its event loop at once, and the
    // views are built from there, in slices.
    std::vector<qint64> tilesAtLoad;
    std::vector<bool> builtAtLoad;
    std::vector<int> usbLogsAtLoad;
    const auto loaded = QObject::connect(w.Controls().Library, &LibraryDatabase::LibraryLoaded, [&] {
        tilesAtLoad.push_back(w.Controls().ProgramWall->ItemCount());
        builtAtLoad.push_back(seam.LibraryBuilt());
        usbLogsAtLoad.push_back(logs.count("Initializing USB Watcher"));
    });
    AppProperties::Prefs().SetValue("SortLibrary", "True");
    w.RefreshLibrary();
    EXPECT_TRUE(w.Controls().Library->LoadPending()) << "the read is not done on the window's thread";
    EXPECT_EQ(w.Controls().ProgramWall->ItemCount(), 0);
    EXPECT_FALSE(w.Controls().PackPanel1->PackButton()->Enabled());
    ASSERT_TRUE(vtest::waitUntil([&] { return !tilesAtLoad.empty(); }));
    QObject::disconnect(loaded);
    EXPECT_EQ(tilesAtLoad, std::vector<qint64>{2}) << "the first slice: two tiles of 1,000 rows";
    EXPECT_EQ(builtAtLoad, std::vector<bool>{false});
    // Taken as the load is published: the wait above may already have let
    // the later slices and the rest of the build run.
    EXPECT_EQ(usbLogsAtLoad, std::vector<int>{usbLogs});
    QCoreApplication::processEvents();
    EXPECT_GE(w.Controls().ProgramWall->ItemCount(), 3) << "the next slice comes from the event loop";
    ASSERT_TRUE(vtest::waitUntil([&] { return seam.LibraryBuilt(); }));
    EXPECT_EQ(w.Controls().ProgramWall->ItemCount(), 5);
    EXPECT_TRUE(w.Controls().PackPanel1->PackButton()->Enabled());
    EXPECT_EQ(logs.count("Initializing USB Watcher"), usbLogs + 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tile(w, i)->ProgramCount(), 1000);

    // A reload while a build adds its tiles: the old build adds no more.
    w.RefreshLibrary();
    w.RefreshLibrary();
    ASSERT_TRUE(vtest::waitUntil([&] { return seam.LibraryBuilt(); }));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(w.Controls().ProgramWall->ItemCount(), 5);
    EXPECT_EQ(logs.count("Initializing USB Watcher"), usbLogs + 2);
}

// Many small categories do not hold the window either: a slice adds a
// dozen tiles at the most.
TEST_F(MainWindowLibraryTest, ALibraryOfManySmallCategoriesAddsAtMostADozenTilesATurn)
{
    const QByteArray key = "tile-count-key";
    MainWindow& w = openSliced(key, 30, 2);
    ASSERT_EQ(w.Controls().ProgramWall->ItemCount(), 30);
    std::vector<qint64> tilesAtLoad;
    QObject::connect(w.Controls().Library, &LibraryDatabase::LibraryLoaded,
                     [&] { tilesAtLoad.push_back(w.Controls().ProgramWall->ItemCount()); });
    w.RefreshLibrary();
    ASSERT_TRUE(vtest::waitUntil([&] { return !tilesAtLoad.empty(); }));
    EXPECT_EQ(tilesAtLoad, std::vector<qint64>{12});
    ASSERT_TRUE(vtest::waitUntil([&] { return MainWindowTestSeam(w).LibraryBuilt(); }));
    EXPECT_EQ(w.Controls().ProgramWall->ItemCount(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(tile(w, i)->ProgramCount(), 2);
}

} // namespace
