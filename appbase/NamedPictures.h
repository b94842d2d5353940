#pragma once
// The named pictures that several windows paint, read from the resources'
// "pictures" folder (<name>.png). Each is kept for the rest of the run once
// it has been read, except the large ones that are painted only into another
// cache (the sidebar's ribbon): those are read at each call. One that cannot
// be read gives a null image, and the next call tries again. Main thread; a
// picture can be read ahead on a thread of its own.
#include <QImage>
#include <QString>

#include <future>

class NamedPicture {
public:
    enum class Keeping { Kept, ReadEachTime };
    explicit NamedPicture(QString name, Keeping keeping = Keeping::Kept) : mName(std::move(name)), mKeeping(keeping) {}
    // The picture, or a null image while it cannot be read.
    QImage Get();
    // Begins reading the picture on a thread of its own, for a window that
    // paints it in its first frame; the next Get takes it from there.
    void ReadAhead();
    QString Name() const { return mName; }
    // The file the picture is read from.
    QString Path() const;
    // Reads one of these pictures (a PNG file); a null image when it cannot.
    static QImage Read(const QString& path);

private:
    QString mName;
    Keeping mKeeping;
    QImage mCached;
    std::future<QImage> mAhead;
};

// The product logo in white and in colour.
QImage VorelLogoWhite();
QImage VorelLogoColor();
// The sidebar's ribbon, light and dark appearance.
QImage Ribbon();
QImage DarkModeRibbon();
NamedPicture& RibbonPicture();
NamedPicture& DarkModeRibbonPicture();
NamedPicture& VorelLogoWhitePicture();
NamedPicture& VorelLogoColorPicture();
// Background of the message areas of dialogs, light and dark appearance.
QImage AlertBackground();
QImage AlertBackgroundDM();
