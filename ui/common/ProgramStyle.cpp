#include "ui/common/ProgramStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <functional>
#include <memory>
#include <optional>

namespace {

// An icon made when it is first asked for a picture or a size.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : mIcon(std::make_shared<Deferred>(Deferred{std::move(make), std::nullopt}))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    // `size` is in device pixels here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    struct Deferred {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };
    // Copies share one icon, made once.
    const QIcon& icon()
    {
        if (!mIcon->icon)
            mIcon->icon = mIcon->make();
        return *mIcon->icon;
    }
    std::shared_ptr<Deferred> mIcon;
};

} // namespace

QIcon ProgramStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // What the icon is made from is kept until then (the option by value: of
    // a derived option only the common part counts here, its direction).
    QPointer<ProgramStyle> self(const_cast<ProgramStyle*>(this));
    QPointer<QWidget> target(const_cast<QWidget*>(widget));
    std::optional<QStyleOption> kept;
    if (option)
        kept = *option;
    return QIcon(new DeferredIconEngine([self, target, kept, standardIcon] {
        const QStyleOption* keptOption = kept ? &*kept : nullptr;
        // A style replaced meanwhile hands the question to the one in use.
        QStyle* style = self ? self->baseStyle() : QApplication::style();
        return style->standardIcon(standardIcon, keptOption, target.data());
    }));
}
