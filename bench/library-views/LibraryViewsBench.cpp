// Library page benchmark, offscreen, medians of repeated runs:
//   first frame: 60 category tiles made, added to the wall and filled with
//                5,000 programs as they open, the wall laid out and its first
//                picture painted (stars included);
//   scroll step: the wall's bar moved by one line step (30) and the window's
//                repaint of what that changed, through its backing store
//                (the wall over a page that paints a background picture, as
//                in the main window);
//   layout:      one layout pass (with the record of the positions) of 100
//                and of 1,000 tiles.
// Goals: first frame <= 150 ms, scroll step <= 8 ms, met when the whole 95 %
// range of the median is within them; layout is reported.
//
//   bench_library_views [iterations]
#include "bench/common/BenchStats.h"
#include "platform/Appearance.h"
#include "ui/controls/DazurevoSVG.h"
#include "ui/library/DazurevoWall.h"
#include "ui/library/VorelProgramControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kCategories = 60;
constexpr int kPrograms = 5000;
const QSize kWall(900, 640);

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void mainWindowSettings(DazurevoWall& wall)
{
    wall.SetColumnCount(-1);
    wall.SetGutterHeight(8);
    wall.SetGutterWidth(8);
    wall.SetMinColumns(1);
    wall.Animated = false;
}

// The programs of each category, shared by every run.
std::vector<std::vector<VorelProgramPtr>> makeLibrary()
{
    std::vector<std::vector<VorelProgramPtr>> categories(kCategories);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> frequencies(10, 900);
    for (int i = 0; i < kPrograms; ++i) {
        auto list = std::make_shared<QList<double>>(frequencies(rng), 100.0);
        auto program = VorelProgram::Create(QString("Program %1").arg(i), QString(), 12, list, i % 17 == 0,
                                            i % 23 == 0, i % kCategories, 0.0, i + 1);
        categories[i % kCategories].push_back(program);
    }
    return categories;
}

void paint(QWidget& widget, QImage& image)
{
    widget.render(&image);
}

double firstFrame(const std::vector<std::vector<VorelProgramPtr>>& library, QImage& image)
{
    const auto start = Clock::now();
    DazurevoWall wall;
    wall.resize(kWall);
    mainWindowSettings(wall);
    wall.show();
    for (int c = 0; c < kCategories; ++c) {
        auto* tile = new VorelProgramControl(QString("Category %1").arg(c + 1), c, 14);
        tile->SetIgnoreScroll(true);
        QObject::connect(tile, &ContainerControl::Opening, tile, [tile, &programs = library[c]] {
            for (const VorelProgramPtr& p : programs)
                tile->AddProgram(p, 0);
            tile->Refresh(false);
        });
        wall.AddItem(tile, true);
    }
    wall.refreshTimer().stop();
    wall.doRefresh();
    paint(wall, image);
    return msSince(start);
}

// The wall as the main window holds it: a child over a page that paints its
// own background picture where the wall leaves it uncovered.
class Page : public QWidget {
public:
    Page()
    {
        mBackground = QImage(kWall + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
        QPainter g(&mBackground);
        QLinearGradient gradient(0, 0, mBackground.width(), mBackground.height());
        gradient.setColorAt(0, QColor(222, 228, 236));
        gradient.setColorAt(1, QColor(246, 240, 232));
        g.fillRect(mBackground.rect(), gradient);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter g(this);
        for (const QRect& part : event->region())
            g.drawImage(part, mBackground, part);
    }

private:
    QImage mBackground;
};

// One step as the user sees it: the bar moved by one line step and the
// window's repaint of what that changed, through its backing store.
std::vector<double> scrollSteps(const std::vector<std::vector<VorelProgramPtr>>& library, int steps)
{
    Page page;
    page.resize(kWall + QSize(40, 40));
    auto* wall = new DazurevoWall(&page);
    wall->setGeometry(QRect(QPoint(20, 20), kWall));
    mainWindowSettings(*wall);
    page.show();
    for (int c = 0; c < kCategories; ++c) {
        auto* tile = new VorelProgramControl(QString("Category %1").arg(c + 1), c, 14);
        for (const VorelProgramPtr& p : library[c])
            tile->AddProgram(p, 0);
        wall->AddItem(tile, true);
    }
    wall->refreshTimer().stop();
    wall->doRefresh();
    wall->Vert()->setSingleStep(30);
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < steps; ++i) {
        const auto start = Clock::now();
        wall->Vert()->setValue(wall->Vert()->value() + 30);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        times.push_back(msSince(start));
    }
    return times;
}

double layoutPass(int tiles, int runs)
{
    DazurevoWall wall;
    wall.resize(kWall);
    mainWindowSettings(wall);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> height(60, 600);
    std::uniform_int_distribution<int> wide(0, 9);
    for (int i = 0; i < tiles; ++i) {
        auto* tile = new QWidget;
        tile->resize(wide(rng) == 0 ? 608 : 300, height(rng));
        wall.AddItem(tile, true);
    }
    wall.refreshTimer().stop();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        wall.Update();
        times.push_back(msSince(start));
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_library_views");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Appearance::setOverride(false);
    DazurevoSVG::Initialize();
    QElapsedTimer guard;
    guard.start();
    while (!DazurevoSVG::IsInitialized() && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const auto library = makeLibrary();
    QImage image(kWall, QImage::Format_ARGB32_Premultiplied);
    firstFrame(library, image); // warm-up: fonts, icon document, caches
    std::vector<double> frames;
    for (int i = 0; i < runs; ++i)
        frames.push_back(firstFrame(library, image));
    const std::vector<double> steps = scrollSteps(library, 40);

    std::printf("library page: %d categories, %d programs, wall %d x %d, %d runs\n", kCategories, kPrograms,
                kWall.width(), kWall.height(), runs);
    std::printf("first frame     %s\n", bench::againstGoal(frames, "ms", 150).c_str());
    std::printf("scroll step     %s\n", bench::againstGoal(steps, "ms", 8).c_str());
    std::printf("layout   100    %8.3f ms\n", layoutPass(100, runs * 5));
    std::printf("layout  1000    %8.3f ms\n", layoutPass(1000, runs * 5));
    return bench::missedGoal(frames, 150) || bench::missedGoal(steps, 8) ? 1 : 0;
}
