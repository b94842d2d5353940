#include "appbase/NamedPictures.h"

#include "core/ResourcePaths.h"

QString NamedPicture::Path() const
{
    return ResourcePaths::File(QStringLiteral("pictures/") + mName + QStringLiteral(".png"));
}

QImage NamedPicture::Get()
{
    QImage ahead = mAhead.valid() ? mAhead.get() : QImage();
    if (mKeeping == Keeping::ReadEachTime)
        return ahead.isNull() ? QImage(Path()) : ahead;
    if (mCached.isNull())
        mCached = ahead.isNull() ? QImage(Path()) : std::move(ahead);
    return mCached;
}

void NamedPicture::ReadAhead()
{
    if (mAhead.valid() || !mCached.isNull())
        return;
    mAhead = std::async(std::launch::async, [path = Path()] { return QImage(path); });
}

#define VOREL_NAMED_PICTURE(name, keeping)                                                                             \
    NamedPicture& name##Picture()                                                                                      \
    {                                                                                                                  \
        static NamedPicture picture(QStringLiteral(#name), NamedPicture::Keeping::keeping);                            \
        return picture;                                                                                                \
    }                                                                                                                  \
    QImage name()                                                                                                      \
    {                                                                                                                  \
        return name##Picture().Get();                                                                                  \
    }

VOREL_NAMED_PICTURE(VorelLogoWhite, Kept)
VOREL_NAMED_PICTURE(VorelLogoColor, Kept)
// 1200 x 400: almost 2 MB each once decoded, for a picture that is only
// painted when the sidebar's layer is made again (a new size or appearance).
VOREL_NAMED_PICTURE(Ribbon, ReadEachTime)
VOREL_NAMED_PICTURE(DarkModeRibbon, ReadEachTime)
VOREL_NAMED_PICTURE(AlertBackground, Kept)
VOREL_NAMED_PICTURE(AlertBackgroundDM, Kept)
