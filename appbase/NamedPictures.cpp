#include "appbase/NamedPictures.h"

#include "core/ResourcePaths.h"

QString NamedPicture::Path() const
{
    return ResourcePaths::File(QStringLiteral("pictures/") + mName + QStringLiteral(".png"));
}

QImage NamedPicture::Get()
{
    if (mCached.isNull())
        mCached = QImage(Path());
    return mCached;
}

#define VOREL_NAMED_PICTURE(name)                                                                                      \
    QImage name()                                                                                                      \
    {                                                                                                                  \
        static NamedPicture picture(QStringLiteral(#name));                                                            \
        return picture.Get();                                                                                          \
    }

VOREL_NAMED_PICTURE(VorelLogoWhite)
VOREL_NAMED_PICTURE(VorelLogoColor)
VOREL_NAMED_PICTURE(Ribbon)
VOREL_NAMED_PICTURE(DarkModeRibbon)
VOREL_NAMED_PICTURE(AlertBackground)
VOREL_NAMED_PICTURE(AlertBackgroundDM)
