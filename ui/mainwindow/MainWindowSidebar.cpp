// The sidebar on the main window's background canvas: its drawing (the band
// with the logo, the nine button rows with captions and the version, the
// content background and, on the library page, the ribbon and the panes),
// its icon pictures, the hit test of the pointer and the buttons' actions.
#include "ui/mainwindow/MainWindow.h"

#include "platform/FreedMemory.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/windows/VorelPopover.h"

#include "core/AppProperties.h"
#include "appbase/AppVersion.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"
#include "core/DazurevoSettings.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/library/InfoControl.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "appbase/NamedPictures.h"
#include "ui/controls/NewsPane.h"
#include "ui/web/QVWebView.h"
#include "service/ServiceEnvironment.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>

Q_LOGGING_CATEGORY(lcSidebarTrace, "kivvorel.mainwindow.trace", QtWarningMsg)

namespace {

// ---------------------------------------------------------------- geometry

constexpr double kBandWidth = 175;
constexpr double kContentLeft = 125;
constexpr double kContentArc = 60;
constexpr QRectF kLogoFrame(26, 40, 75, 36);
constexpr double kRowCentre = 62.5;
// The widest caption a row shows: the band less a margin on each side.
constexpr double kCaptionWidth = 2 * kRowCentre - 6;
constexpr double kRowTop = 100;
constexpr double kRowPitch = 60;
constexpr double kCaptionBaseline = 140;
constexpr int kRows = 9;
constexpr int kLanguageRow = 8;
constexpr double kRibbonHeight = 200;
constexpr double kPaneTop = 265;
constexpr double kDevicePaneWidth = 293;

// The hit test's column (both ends excluded) and its bands (both ends
// included), by button number.
constexpr int kColumnLeft = 10;
constexpr int kColumnRight = 115;
constexpr std::array<std::pair<int, int>, 11> kBands{{{40, 75},
                                                      {95, 145},
                                                      {160, 205},
                                                      {220, 275},
                                                      {280, 335},
                                                      {340, 395},
                                                      {400, 455},
                                                      {460, 515},
                                                      {520, 575},
                                                      {580, 635},
                                                      {640, 699}}};

enum Button : qint64 { Logo = 0, Home = 1, Website = 2, Guide = 3, Faq = 4, Update = 5, Suggest = 6, Mail = 7,
                       Forum = 8, Language = 9, Below = 10 };

// ---------------------------------------------------------------- colours

struct SidebarPalette {
    QColor bandStart, bandEnd;
    QColor canvasStart, canvasEnd;
    QColor caption, selectedCaption;
    QColor paneStart, paneEnd;
    QColor listBackdrop;
};

const SidebarPalette kLight{QColor(0x87, 0x71, 0xE2), QColor(0xD7, 0x64, 0xD4), QColor(0xE5, 0xC9, 0xF1),
                            QColor(0xB6, 0xC6, 0xF5), QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xD7, 0x00),
                            QColor(0xEA, 0xD5, 0xF5), QColor(0xD4, 0xD4, 0xFF), QColor(0xFD, 0xFD, 0xFD)};
const SidebarPalette kDark{QColor(0x23, 0x17, 0x4D), QColor(0x3F, 0x13, 0x39), QColor(0x0D, 0x0D, 0x1A),
                           QColor(0x0D, 0x0D, 0x1A), QColor(0xE6, 0xE6, 0xE6), QColor(0xDA, 0xA5, 0x20),
                           QColor(0x18, 0x18, 0x19), QColor(0x18, 0x18, 0x19), QColor(0x15, 0x15, 0x19)};

const SidebarPalette& sidebarPalette(bool dark)
{
    return dark ? kDark : kLight;
}

// The icons' tints: normal, selected (the gold of a selected caption) and
// the news ticker's.
ColorGroup normalTint()
{
    return {kLight.caption, kDark.caption};
}
ColorGroup selectedTint()
{
    return {kLight.selectedCaption, kDark.selectedCaption};
}
ColorGroup newsTint()
{
    return {NewsPane::TextColor(false), NewsPane::TextColor(true)};
}

QLinearGradient gradient(QPointF start, QPointF end, const QColor& first, const QColor& last)
{
    QLinearGradient brush(start, end);
    brush.setColorAt(0, first);
    brush.setColorAt(1, last);
    return brush;
}

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

// The sidebar rows' captions in a language.
QString caption(int row, const QString& locale)
{
    switch (row) {
    case 0: return LocalizedStrings::kcap_home(locale);
    case 1: {
        // The website's host; a website moved onto another service shows that one's.
        const QString website = MainWindow::WebPageURL(Website);
        if (website != QStringLiteral(VOREL_URL_WEBSITE))
            return QUrl(website).host();
        return LocalizedStrings::kcap_kivQuenta(locale);
    }
    case 2: return LocalizedStrings::kcap_VideoGuide(locale);
    case 3: return LocalizedStrings::kcap_FAQ(locale);
    case 4: return LocalizedStrings::kcap_Update(locale);
    case 5: return LocalizedStrings::kcap_suggestions(locale);
    case 6: return LocalizedStrings::kcap_EMail(locale);
    case 7: return LocalizedStrings::kcap_Forum(locale);
    default: return LocalizedStrings::kcap_Language(locale);
    }
}

// The language menu: caption (in its own language), the item's locale and
// the prefix of the user locale that carries the check mark.
struct LanguageItem {
    QString (*caption)(const QString&);
    const char* locale;
    const char* prefix;
};
const std::array<LanguageItem, 8> kLanguages{{{LocalizedStrings::kcap_Chinese, "zh_CN", "zh"},
                                              {LocalizedStrings::kcap_german, "de_DE", "de"},
                                              {LocalizedStrings::kcap_english, "en_US", "en"},
                                              {LocalizedStrings::kcap_spanish, "es_ES", "es"},
                                              {LocalizedStrings::kcap_French, "fr_FR", "fr"},
                                              {LocalizedStrings::kcap_hebrew, "he_IL", "he"},
                                              {LocalizedStrings::kcap_italian, "it_IT", "it"},
                                              {LocalizedStrings::kcap_dutch, "nl_NL", "nl"}}};

} // namespace

// ---------------------------------------------------------------- hit test

qint64 MainWindow::SidebarButtonAt(int x, int y)
{
    if (x <= kColumnLeft || x >= kColumnRight)
        return -1;
    for (qint64 button = 0; button < qint64(kBands.size()); ++button)
        if (y >= kBands[button].first && y <= kBands[button].second)
            return button;
    return -1;
}

QString MainWindow::WebPageURL(qint64 button)
{
    // Pages that lie on the service move with it when the environment points
    // the program at another one (VOREL_SERVICE_URL).
    switch (button) {
    case Website: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_WEBSITE));
    case Guide: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_VIDEO_CHANNEL));
    case Faq: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_FAQ));
    case Suggest: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_SUGGESTIONS));
    case Mail: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_CONTACT));
    case Forum: return ServiceEnvironment::onService(QStringLiteral(VOREL_URL_FORUM));
    default: return QString();
    }
}

// ---------------------------------------------------------------- drawing

namespace {

// The band's gradient down a content area `height` high, and the content
// background's across a canvas of `size`.
QLinearGradient bandGradient(bool dark, double height)
{
    const SidebarPalette& p = sidebarPalette(dark);
    return gradient(QPointF(0, 0), QPointF(160, height), p.bandStart, p.bandEnd);
}

QLinearGradient canvasGradient(bool dark, QSizeF size)
{
    const SidebarPalette& p = sidebarPalette(dark);
    return gradient(QPointF(0, 0), QPointF(size.width(), size.height()), p.canvasStart, p.canvasEnd);
}

} // namespace

const QLinearGradient& MainWindow::BackgroundBrush()
{
    if (!mBackgroundBrush)
        mBackgroundBrush = bandGradient(Appearance::isDark(), mContent->height());
    return *mBackgroundBrush;
}

const QLinearGradient& MainWindow::CanvasBrush()
{
    if (!mCanvasBrush)
        mCanvasBrush = canvasGradient(Appearance::isDark(), mBackgroundCanvas->size());
    return *mCanvasBrush;
}

void MainWindow::BackgroundCanvas_Paint(DesktopCanvas* canvas, QPainter& g)
{
    try {
        qCDebug(lcSidebarTrace, "Mainwindow Refresh");
        const bool dark = Appearance::isDark();
        const double width = canvas->width();
        const double height = canvas->height();
        if (dark != BrushDark || width != BrushWidth || height != BrushHeight) {
            BrushDark = dark;
            BrushWidth = width;
            BrushHeight = height;
            mBackgroundBrush.reset();
            mCanvasBrush.reset();
        }

        const qreal ratio = g.device() ? g.device()->devicePixelRatioF() : 1.0;
        drawBackgroundLayer(g, ratio);

        const SidebarPalette& p = sidebarPalette(dark);
        const QString locale = userLocale();
        const bool largeScript = locale.startsWith(QLatin1String("zh")) || locale.startsWith(QLatin1String("he"));
        const QFont font = ControlPaint::Font(AppProperties::StandardFont(), largeScript ? 11 : 9);
        g.setFont(font);
        const std::array<const HiDPIPicture*, kRows> normal{&homeIcon, &QuentaIcon, &GuideIcon,
                                                            &FAQIcon,  &UpdateIcon, &SuggestIcon,
                                                            &MailIcon, &forumIcon,  &LanguageIcon};
        const std::array<const HiDPIPicture*, kRows> selected{&SelhomeIcon, &SelQuentaIcon, &SelGuideIcon,
                                                              &selFAQIcon,  &SelUpdateIcon, &SelSuggestIcon,
                                                              &SelMailIcon, &SelForumIcon,  &sellanguageIcon};
        for (int row = 0; row < kRows; ++row) {
            const bool isSelected = mSelectedMenuButton == row;
            const HiDPIPicture& picture = isSelected ? *selected[row] : *normal[row];
            if (!picture.isNull())
                picture.draw(g, QPointF(kRowCentre - picture.width() / 2, kRowTop + kRowPitch * row));
            // A caption wider than the band (a long web address) ends with
            // an ellipsis rather than being cut at the band's edge.
            QString text = caption(row, locale);
            if (ControlPaint::TextWidth(font, text) > kCaptionWidth)
                text = QFontMetricsF(font).elidedText(text, Qt::ElideRight, kCaptionWidth);
            const double w = ControlPaint::TextWidth(font, text);
            g.setPen(isSelected && row < kLanguageRow ? p.selectedCaption : p.caption);
            ControlPaint::DrawText(g, QPointF(kRowCentre - w / 2, kCaptionBaseline + kRowPitch * row), text);
        }

        g.setPen(p.caption);
        const QFont small = ControlPaint::Font(AppProperties::StandardFont(), 7);
        g.setFont(small);
        const double lineHeight = ControlPaint::LineHeight(small);
        ControlPaint::DrawText(g, QPointF(6, height - lineHeight + 6), AppVersionData::current().VersionString());
    } catch (const std::exception& error) {
        HandleException(error, QStringLiteral("MainWindow.BackgroundCanvas.Paint"));
    }
}

// The cached layer where the paint reaches: a repaint of the sidebar (every
// pointer movement over it) copies the band, not the whole window's layer.
void MainWindow::drawBackgroundLayer(QPainter& g, qreal ratio)
{
    const QImage& layer = backgroundLayer(ratio);
    if (!g.hasClipping()) {
        g.drawImage(QPointF(0, 0), layer);
        return;
    }
    // Copied one exposed rectangle at a time, each clipped to itself: the
    // copy of a clipped picture is a plain block copy of the clipped part.
    const QRegion exposed = g.clipRegion();
    for (const QRect& part : exposed) {
        g.setClipRect(part);
        g.drawImage(QPointF(0, 0), layer);
    }
    g.setClipRegion(exposed);
}

// What the layer is painted from, all of it read on the main thread: the
// layer can then be painted on any thread.
struct MainWindow::LayerScene {
    bool dark = false;
    QSize canvas, content;
    qreal ratio = 1;
    bool libraryPage = true;
    QRect list;
    QRgb separator = 0;
    QColor window;
    QString key() const
    {
        QStringList parts{QString::number(ratio)};
        for (const qint64 part : {qint64(dark), qint64(canvas.width()), qint64(canvas.height()),
                                  qint64(content.width()), qint64(content.height()), qint64(libraryPage),
                                  qint64(list.x()), qint64(list.y()), qint64(list.width()), qint64(list.height()),
                                  qint64(separator), qint64(window.rgba())})
            parts << QString::number(part);
        return parts.join(u'/');
    }
};

MainWindow::LayerScene MainWindow::layerScene(bool dark, qreal ratio) const
{
    LayerScene scene;
    scene.dark = dark;
    scene.canvas = mBackgroundCanvas->size();
    scene.content = mContent->size();
    scene.ratio = ratio;
    scene.libraryPage = mVPagePanel->PanelIndex() <= 0;
    scene.list = mVorelProgramControl1->geometry();
    scene.separator = DazurevoColors::SystemAware::Separator().rgba();
    scene.window = mContent->palette().color(QPalette::Window);
    return scene;
}

// The window's first frame paints the layer. Its pictures are read on a
// thread of their own while the window is built, and the layer is painted
// on one while the window is shown, for the window as it stands after its
// opening. The first paint takes it when nothing it depends on has changed
// meanwhile, else paints anew.
// The ribbon alone takes some 10 ms to read: begun as soon as the
// application object exists, it is read by the time the window is shown.
// Pictures read for another appearance than the window's are not painted
// with (PaintBackgroundLayerAhead compares them).
struct FirstFramePictures {
    std::future<MainWindow::LayerPictures> pictures = MainWindow::StartReadingLayerPictures();
};

std::shared_ptr<FirstFramePictures> ReadFirstFramePicturesAhead()
{
    return std::make_shared<FirstFramePictures>();
}

std::future<MainWindow::LayerPictures> MainWindow::StartReadingLayerPictures()
{
    const bool dark = Appearance::isDark();
    const QString white = VorelLogoWhitePicture().Path();
    const QString logo = (dark ? VorelLogoColorPicture() : VorelLogoWhitePicture()).Path();
    const QString ribbon = (dark ? DarkModeRibbonPicture() : RibbonPicture()).Path();
    return std::async(std::launch::async, [dark, white, logo, ribbon] {
        LayerPictures pictures{dark, QImage(), NamedPicture::Read(white), NamedPicture::Read(ribbon)};
        pictures.logo = logo == white ? pictures.white : NamedPicture::Read(logo);
        return pictures;
    });
}

void MainWindow::ReadLayerPicturesAhead()
{
    const std::shared_ptr<FirstFramePictures> ahead = std::exchange(mServices.PicturesAhead, nullptr);
    mLayerPictures = ahead && ahead->pictures.valid() ? std::move(ahead->pictures) : StartReadingLayerPictures();
}

void MainWindow::PaintBackgroundLayerAhead()
{
    if (!mLayerPictures.valid())
        return;
    const LayerScene scene = layerScene(Appearance::isDark(), devicePixelRatioF());
    mLayerAheadKey = scene.key();
    mLayerAhead = std::async(std::launch::async, [scene, read = std::move(mLayerPictures)]() mutable {
        // The picture's memory is made ready while its pictures are read.
        QImage layer = layerImage(scene);
        const LayerPictures pictures = read.get();
        if (pictures.dark != scene.dark || !scene.libraryPage)
            return std::pair(QString(), QImage()); // painted by the first paint
        return std::pair(scene.key(),
                         paintLayer(scene, pictures.logo, pictures.white, pictures.ribbon, std::move(layer)));
    });
}

// Everything of the canvas that changes only with the appearance, the size,
// the page and the device list's frame: made once per such change at the
// paint device's ratio and then copied at each repaint (the canvas repaints
// at every pointer movement over the sidebar).
const QImage& MainWindow::backgroundLayer(qreal ratio)
{
    const LayerScene scene = layerScene(BrushDark, ratio);
    const QString key = scene.key();
    if (mLayerAhead.valid()) {
        // Waited for only when it is what this paint needs; one painted for
        // a window that has changed since goes once it is done.
        if (mLayerAheadKey == key) {
            auto [aheadKey, layer] = mLayerAhead.get();
            if (aheadKey == key && !layer.isNull()) {
                mLayer = std::move(layer);
                mLayerKey = key;
                mLayerPaintedAhead = true;
            }
        } else if (mLayerAhead.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            mLayerAhead.get();
        }
    }
    if (key != mLayerKey || mLayer.isNull()) {
        mLayerPaintedAhead = false;
        const QImage white = VorelLogoWhite();
        const QImage logo = BrushDark ? VorelLogoColor() : white;
        const QImage ribbon = scene.libraryPage ? (BrushDark ? DarkModeRibbon() : Ribbon()) : QImage();
        mLayer = paintLayer(scene, logo, white, ribbon);
        mLayerKey = key;
    }
    return mLayer;
}

// Opaque, so that each repaint is a plain copy: what the canvas leaves
// unpainted (the content area's far corners, beyond the window's edge) shows
// the window's own background. Its memory is taken from the system in one
// go: a window's worth, page by page as it is first painted, took some
// 10 ms.
QImage MainWindow::layerImage(const LayerScene& scene)
{
    const QSize size = scene.canvas;
    const qreal ratio = scene.ratio;
    QImage layer(QSize(qCeil(size.width() * ratio), qCeil(size.height() * ratio)), QImage::Format_RGB32);
    if (layer.isNull())
        return layer;
    layer.setDevicePixelRatio(ratio);
    FaultInPages(layer.constBits(), layer.constBits() + layer.sizeInBytes());
    return layer;
}

QImage MainWindow::paintLayer(const LayerScene& scene, const QImage& logo, const QImage& white, const QImage& ribbon,
                              QImage layer)
{
    const QSize size = scene.canvas;
    if (layer.isNull())
        layer = layerImage(scene);
    layer.fill(scene.window);
    QPainter g(&layer);

    const double width = size.width();
    const double height = size.height();
    const double windowWidth = scene.content.width();
    const double windowHeight = scene.content.height();
    const SidebarPalette& p = sidebarPalette(scene.dark);

    // The band, the logo, the content area's background.
    g.fillRect(QRectF(0, 0, kBandWidth, height), bandGradient(scene.dark, windowHeight));
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!logo.isNull())
        g.drawImage(kLogoFrame, logo, QRectF(0, 0, white.width(), white.height()));
    g.setBrush(canvasGradient(scene.dark, size));
    ControlPaint::FillRoundRect(g, QRectF(kContentLeft, 0, width - kContentLeft, height), kContentArc, kContentArc);
    g.setBrush(Qt::NoBrush);

    if (!scene.libraryPage)
        return layer;

    // The ribbon: the picture's lower half, clipped to the content area's
    // rounded corner.
    QPainterPath content;
    content.addRoundedRect(QRectF(kContentLeft, 0, width - kContentLeft, height), kContentArc / 2, kContentArc / 2);
    g.save();
    g.setClipPath(content);
    if (!ribbon.isNull()) {
        const double pw = ribbon.width();
        const double ph = ribbon.height();
        const double sy = kRibbonHeight / (ph / 2);
        const double sx = (windowWidth - kContentLeft) / pw;
        const double s = std::max(sx, sy);
        g.drawImage(QRectF(kContentLeft, 0, pw * s, (ph / 2) * sy), ribbon, QRectF(0, ph / 2, pw, ph / 2));
    }
    g.restore();

    // The panes behind the device column and the library column; their
    // gradients run in the canvas's coordinates.
    const double deviceHeight = windowHeight - kPaneTop - 35;
    const double deviceLeft = windowWidth - kDevicePaneWidth - 18;
    g.setBrush(gradient(QPointF(0, 0), QPointF(kDevicePaneWidth, deviceHeight), p.paneStart, p.paneEnd));
    ControlPaint::FillRoundRect(g, QRectF(deviceLeft, kPaneTop, kDevicePaneWidth, deviceHeight), 40, 40);
    const double libraryWidth = windowWidth - 317 - 142;
    const QRect list = scene.list;
    g.setBrush(gradient(QPointF(142, kPaneTop), QPointF(142 + libraryWidth, 495), p.paneStart, p.paneEnd));
    ControlPaint::FillRoundRect(g, QRectF(142, kPaneTop, libraryWidth, list.height() + 95), 40, 40);

    // The device list's backdrop and its outline.
    const QRectF backdrop(list.x() - 5, list.y() - 8, list.width() + 10, list.height() + 15);
    g.setBrush(p.listBackdrop);
    ControlPaint::FillRoundRect(g, backdrop, 30, 30);
    g.setBrush(Qt::NoBrush);
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setPen(QPen(scene.dark ? QColor::fromRgba(scene.separator) : QColor(Qt::white), 1));
    g.drawRoundedRect(backdrop.adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    return layer;
}


// ---------------------------------------------------------------- icons

HiDPIPicture MainWindow::RenderHiDPIPicture(const QString& name, double width, double height,
                                           DazurevoFontAwesome::IconTypes type, const ColorGroup& tint)
{
    // The first density now (a name that does not exist fails here); the
    // denser ones when a display of that density first draws them.
    QImage p1 = DazurevoFontAwesome::Render(type, name, tint, width, height);
    if (p1.isNull())
        return {};
    return HiDPIPicture(QSizeF(int(width), int(height)), std::move(p1), [=](int density) {
        return DazurevoFontAwesome::Render(type, name, tint, density * width, density * height);
    });
}

namespace {

// The sidebar's icons from the top, and the news pane's, with their sizes.
constexpr const char* kSidebarIcons[] = {"house",    "globe",    "circle-play", "question", "circle-arrow-down",
                                         "person-chalkboard", "envelope", "comments", "flag"};
constexpr double kSidebarIconSize = 26;
const QString kNewsIcon = QStringLiteral("volume-high");
constexpr double kNewsIconSize = 16;

} // namespace

// What RenderIcons draws first, drawn on a thread while the window is built:
// in the turn that paints the window's first frame, the first icon waited
// some 6 ms for the icon set's index and the SVG renderer, and all of them
// took about 10 ms. The tints are taken for the appearance now. RenderIcons
// takes them when they are done by then, and draws them itself (waiting for
// nothing) when they are not, when the appearance has changed, or when any
// picture failed here.
void MainWindow::RenderIconsAhead()
{
    const bool dark = Appearance::isDark();
    const QColor normal = normalTint().resolve();
    const QColor selected = selectedTint().resolve();
    const QColor news = newsTint().resolve();
    try {
        mIconsAhead = std::async(std::launch::async, [dark, normal, selected, news] {
            using Style = DazurevoFontAwesome::IconTypes;
            IconsAhead ahead{dark, {}};
            try {
                const DazurevoFontAwesome::AheadDrawer drawer;
                std::vector<QImage> images;
                for (const char* icon : kSidebarIcons) {
                    const QString name = QString::fromLatin1(icon);
                    for (const QColor& tint : {normal, selected})
                        images.push_back(
                            drawer.Render(Style::Solid, name, tint, kSidebarIconSize, kSidebarIconSize));
                }
                for (const int density : {1, 2})
                    images.push_back(drawer.Render(Style::Solid, kNewsIcon, news, density * kNewsIconSize,
                                                   density * kNewsIconSize));
                if (std::none_of(images.begin(), images.end(), [](const QImage& image) { return image.isNull(); }))
                    ahead.images = std::move(images);
            } catch (...) {
                // Drawn by RenderIcons, which meets the failure as it would.
            }
            return ahead;
        });
    } catch (const std::system_error&) {
        // Drawn by RenderIcons.
    }
}

void MainWindow::RenderIcons()
{
    try {
        LogWindow::Log(QStringLiteral("Rendering Icons"), QStringLiteral("MainWindow"),
                       QStringLiteral("MainWindow.RenderIcons"), QVLog::Debug, false);
        const ColorGroup normal = normalTint();
        const ColorGroup selected = selectedTint();
        IconsAhead ahead;
        if (mIconsAhead.valid() && mIconsAhead.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            ahead = mIconsAhead.get();
        if (ahead.dark != Appearance::isDark())
            ahead.images.clear();
        try {
            using Style = DazurevoFontAwesome::IconTypes;
            HiDPIPicture* pictures[][2] = {{&homeIcon, &SelhomeIcon},     {&QuentaIcon, &SelQuentaIcon},
                                           {&GuideIcon, &SelGuideIcon},   {&FAQIcon, &selFAQIcon},
                                           {&UpdateIcon, &SelUpdateIcon}, {&SuggestIcon, &SelSuggestIcon},
                                           {&MailIcon, &SelMailIcon},     {&forumIcon, &SelForumIcon},
                                           {&LanguageIcon, &sellanguageIcon}};
            size_t next = 0;
            // The picture drawn ahead, else drawn here.
            const auto picture = [&](const QString& name, double size, const ColorGroup& tint) {
                if (ahead.images.empty())
                    return RenderHiDPIPicture(name, size, size, Style::Solid, tint);
                return HiDPIPicture(QSizeF(int(size), int(size)), std::move(ahead.images[next++]), [=](int density) {
                    return DazurevoFontAwesome::Render(Style::Solid, name, tint, density * size, density * size);
                });
            };
            for (size_t i = 0; i < std::size(kSidebarIcons); ++i) {
                const QString name = QString::fromLatin1(kSidebarIcons[i]);
                *pictures[i][0] = picture(name, kSidebarIconSize, normal);
                *pictures[i][1] = picture(name, kSidebarIconSize, selected);
            }
            QImage newsIcon;
            if (ahead.images.empty()) {
                const HiDPIPicture news = RenderHiDPIPicture(kNewsIcon, kNewsIconSize, kNewsIconSize, Style::Solid,
                                                             newsTint());
                newsIcon = news.forRatio(2);
            } else {
                newsIcon = std::move(ahead.images[next + 1]);
            }
            if (!newsIcon.isNull())
                newsIcon.setDevicePixelRatio(double(newsIcon.width()) / kNewsIconSize);
            mNews->icon = newsIcon;
        } catch (...) {
            // A picture that cannot be rendered ends the rendering; the rows
            // concerned show their captions only.
        }
        mVPagePanel->SetPanelIndex(0);
        mBackgroundCanvas->update();
        mNews->update();
        mVorelProgramControl1->Refresh(false);
        mLibrary->LoadDBDataInBackground();
    } catch (const std::exception& error) {
        HandleException(error, QStringLiteral("MainWindow.RenderIcons"));
    }
}

// ---------------------------------------------------------------- pointer

void MainWindow::BackgroundCanvas_MouseMove(DesktopCanvas* canvas, int x, int y)
{
    if (x > kColumnLeft && x < kColumnRight) {
        mSelectedIcon = SidebarButtonAt(x, y);
        canvas->update(0, 0, int(kBandWidth), canvas->height());
    } else {
        mSelectedIcon = -1;
    }
}

bool MainWindow::BackgroundCanvas_MouseDown(DesktopCanvas*, int x, int)
{
    return x > kColumnLeft && x < kColumnRight;
}

void MainWindow::BackgroundCanvas_MouseUp(DesktopCanvas*, int, int)
{
    if (mSelectedIcon >= 0)
        handleMenuButtonPressed(mSelectedIcon);
}

void MainWindow::BackgroundCanvas_MouseExit(DesktopCanvas* canvas)
{
    mSelectedIcon = -1;
    canvas->update(0, 0, int(kBandWidth), canvas->height());
}


// Alt held on the keyboard, or the press being handled is a right-click: a
// window manager that takes Alt-drag for itself never lets an Alt-click
// through.
bool MainWindow::altHeld() const
{
    if (mBackgroundCanvas->PressedButton() == Qt::RightButton)
        return true;
    return mServices.KeyboardModifiers().testFlag(Qt::AltModifier);
}

// ---------------------------------------------------------------- buttons

void MainWindow::handleMenuButtonPressed(qint64 index)
{
    const int page = mVPagePanel->PanelIndex();
    MenuselectionBackup = mSelectedMenuButton;
    mSelectedMenuButton = index - 1;

    switch (index) {
    case Logo:
        RestoreMenuSelection();
        VorelPopover::OpenFromLogo(smallWindowHost(), altHeld() ? Qt::AltModifier : Qt::NoModifier,
                                   mBackgroundCanvas);
        break;
    case Home:
        mVPagePanel->SetPanelIndex(0);
        break;
    case Website:
    case Guide:
    case Faq:
    case Suggest:
    case Mail:
    case Forum:
        openWebPage(WebPageURL(index));
        break;
    case Update:
        mServiceEvents->SetOfflineMode(false);
        mServices.SetInformOnUpdateResult(true);
        if (altHeld()) {
            mServiceEvents->SetCheckForAll(true);
            CheckProgramLibs(QStringLiteral("All"));
        } else {
            CheckForUpdate(true);
        }
        break;
    case Language:
        if (!chooseLanguage())
            return; // the window went away while its menu was open
        break;
    default:
        break;
    }
    // The selection shows in the band; another page changes the content
    // area's background too.
    if (mVPagePanel->PanelIndex() == page)
        mBackgroundCanvas->update(0, 0, int(kBandWidth), mBackgroundCanvas->height());
    else
        mBackgroundCanvas->update();
}

void MainWindow::CheckForUpdate(bool inform)
{
    mQuentaAPI->CheckForUpdate(inform);
}

void MainWindow::openWebPage(const QString& url)
{
    const bool systemBrowser = AppProperties::Prefs().Get(Pref::UseSystemBrowser);
    if (systemBrowser) {
        // The system browser gets web addresses only.
        const QUrl address(url);
        if (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"))
            mServices.OpenUrl(address);
        return;
    }
    mServices.LoadInViewer(mViewer, url);
    mVPagePanel->SetPanelIndex(1);
}

bool MainWindow::chooseLanguage()
{
    // The Language row shows as selected while its menu is open.
    mBackgroundCanvas->repaint();

    const QString current = userLocale();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("LanguageMenu"));
    for (const LanguageItem& item : kLanguages) {
        const QString locale = QString::fromLatin1(item.locale);
        QAction* action = menu.addAction(item.caption(locale));
        action->setData(locale);
        action->setCheckable(true);
        action->setChecked(current.startsWith(QLatin1String(item.prefix)));
    }
    const QPointer<MainWindow> self = this;
    QAction* chosen = menu.exec(QCursor::pos());
    if (!self)
        return false;
    if (chosen) {
        const QString locale = chosen->data().toString();
        AppProperties::SetUserLocale(locale);
        const QString now = userLocale();
        showMessage(LocalizedStrings::kcap_RestartNeeded(now), LocalizedStrings::ktxt_LanguageChangesRequireRestart(now));
    }
    RestoreMenuSelection();
    return true;
}
