#include "appbase/NamedPictures.h"

#include "core/ResourcePaths.h"

#include <QImageReader>

QString NamedPicture::Path() const
{
    return ResourcePaths::File(QStringLiteral("pictures/") + mName + QStringLiteral(".png"));
}

// Read as what it is: a reader told neither the format nor to keep to it
// first asks every image format module whether it reads the file (loading
// them all, some milliseconds at start-up), and only then reads it itself.
QImage NamedPicture::Read(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage NamedPicture::Get()
{
    QImage ahead = mAhead.valid() ? mAhead.get() : QImage();
    if (mKeeping == Keeping::ReadEachTime)
        return ahead.isNull() ? Read(Path()) : ahead;
    if (mCached.isNull())
        mCached = ahead.isNull() ? Read(Path()) : std::move(ahead);
    return mCached;
}

void NamedPicture::ReadAhead()
{
    if (mAhead.valid() || !mCached.isNull())
        return;
    mAhead = std::async(std::launch::async, [path = Path()] { return Read(path); });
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
