#include "appbase/NamedPictures.h"

#include "core/ResourcePaths.h"

QString NamedPicture::Path() const
{
    return ResourcePaths::File(QStringLiteral("pictures/") + mName + QStringLiteral(".png"));
}

QImage NamedPicture::Get()
{
    if (mKeeping == Keeping::ReadEachTime)
        return QImage(Path());
    if (mCached.isNull())
        mCached = QImage(Path());
    return mCached;
}

#define VOREL_NAMED_PICTURE(name, keeping)                                                                             \
    QImage name()                                                                                                      \
    {                                                                                                                  \
        static NamedPicture picture(QStringLiteral(#name), NamedPicture::Keeping::keeping);                            \
        return picture.Get();                                                                                          \
    }

VOREL_NAMED_PICTURE(VorelLogoWhite, Kept)
VOREL_NAMED_PICTURE(VorelLogoColor, Kept)
// 1200 x 400: almost 2 MB each once decoded, for a picture that is only
// painted when the sidebar's layer is made again (a new size or appearance).
VOREL_NAMED_PICTURE(Ribbon, ReadEachTime)
VOREL_NAMED_PICTURE(DarkModeRibbon, ReadEachTime)
VOREL_NAMED_PICTURE(AlertBackground, Kept)
VOREL_NAMED_PICTURE(AlertBackgroundDM, Kept)
