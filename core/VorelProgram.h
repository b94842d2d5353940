#pragma once
// One frequency program: a named list of frequencies with a dwell time per
// frequency, as the library and a device slot hold it. Records are shared by
// reference (VorelProgramPtr); the frequency list is shared too, never copied.
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>

class VorelProgram;
using VorelProgramPtr = std::shared_ptr<VorelProgram>;

class VorelProgram {
public:
    // The frequencies in hertz; nullptr means "no list" (then the stored
    // count stands in for its length).
    using FrequencyList = std::shared_ptr<QList<double>>;

    // A span of time split into calendar parts counted from 1 January 1970.
    struct Interval {
        qint64 Years = 0, Months = 0, Days = 0, Hours = 0, Minutes = 0, Seconds = 0, Nanoseconds = 0;
    };

    VorelProgram(const QString& name, const QString& description, qint64 dwell, FrequencyList frequencies,
                 bool favorite, bool selected, qint64 categoryIndex, double modulation, qint64 databaseIndex);
    virtual ~VorelProgram() = default;

    static VorelProgramPtr Create(const QString& name, const QString& description, qint64 dwell,
                                  FrequencyList frequencies, bool favorite, bool selected, qint64 categoryIndex,
                                  double modulation, qint64 databaseIndex);

    QString Name() const { return mName; }
    void SetName(const QString& value) { mName = value; }
    QString OriginalName() const { return mOriginalName; }
    void SetOriginalName(const QString& value) { mOriginalName = value; }
    QString Description() const { return mDescription; }
    void SetDescription(const QString& value) { mDescription = value; }
    QString LocalizedName() const { return mLocalizedName; }
    void SetLocalizedName(const QString& value) { mLocalizedName = value; }
    QString LocalizedDescription() const { return mLocalizedDescription; }
    void SetLocalizedDescription(const QString& value) { mLocalizedDescription = value; }
    // LocalizedName when it is not empty, else Name.
    QString DisplayName() const;

    qint64 CategoryIndex() const { return mCategoryIndex; }
    void SetCategoryIndex(qint64 value) { mCategoryIndex = value; }
    qint64 DatabaseIndex() const { return mDatabaseIndex; }
    void SetDatabaseIndex(qint64 value) { mDatabaseIndex = value; }

    // Dwell per frequency in quarter seconds.
    qint64 Dwell() const { return mDwell; }
    double DwellInSeconds() const { return double(mDwell) * 0.25; }
    qint64 DwellInMinutes() const;
    Interval DwellTime() const;
    double Modulation() const { return mModulation; }

    bool Favorite() const { return mFavorite; }
    void SetFavorite(bool value);
    bool Selected() const { return mSelected; }
    void SetSelected(bool value);
    bool isDirty() const { return misDirty; }
    bool isEmpty() const { return misEmpty; }
    void SetisEmpty(bool value) { misEmpty = value; }
    // Empty slot mark, or a name that is empty or "Empty" in any case; never
    // for an unread slot.
    bool isEmptyByNameToo() const;
    void SetisEmptyByNameToo(bool value) { misEmpty = value; }
    // A device slot whose contents could not be read (no answer, or answers
    // that could not be used): neither empty nor a known program, so nothing
    // may be written over it or moved out of it until a later read succeeds.
    bool isUnread() const { return misUnread; }
    void SetUnread(bool value) { misUnread = value; }
    // A device slot whose stored frequencies fall short of what its
    // parameters announce (a write cut off half-way): no whole program, so it
    // is matched to nothing, shows no runtime, and a write may take its slot.
    bool isIncomplete() const { return misIncomplete; }
    void SetIncomplete(bool value) { misIncomplete = value; }
    // Free for a write: an empty slot or an incomplete one.
    bool isFreeSlot() const { return isEmptyByNameToo() || misIncomplete; }

    // The list's length when there is a list, else the stored count.
    qint64 FrequencyCount() const;
    void SetFrequencyCount(qint64 value) { mFrequencyCount = value; }
    // Frequencies joined by "," without blanks, no locale; "" without a list.
    QString FrequencyString() const;

    // Dwell x FrequencyCount, in quarter seconds.
    qint64 RuntimeDwell() const { return mDwell * FrequencyCount(); }
    Interval FullRuntime() const;
    // "HH:MM:SS" of the runtime within one day.
    QString FullRuntimeString() const;
    qint64 RuntimeInHours() const { return mRuntimeInHours; }
    void SetRuntimeInHours(qint64 value) { mRuntimeInHours = value; }

    // The name written into the device: Name for a non-Latin locale,
    // DisplayName otherwise.
    virtual QString FontSavvyName(const QString& localeId) const;

    virtual FrequencyList Frequencies() const { return mFrequencies; }
    virtual void Frequencies(FrequencyList list) { mFrequencies = std::move(list); }

    virtual VorelProgramPtr Clone() const;
    virtual bool Equals(const VorelProgram& other) const;

    // Case-insensitive comparisons for sorting: <0, 0, >0.
    static qint64 AlphabeticSorter(const VorelProgram& a, const VorelProgram& b);
    static qint64 DisplayNameSorter(const VorelProgram& a, const VorelProgram& b);
    static qint64 AlphabeticSorter(const VorelProgramPtr& a, const VorelProgramPtr& b) { return AlphabeticSorter(*a, *b); }
    static qint64 DisplayNameSorter(const VorelProgramPtr& a, const VorelProgramPtr& b) { return DisplayNameSorter(*a, *b); }

    static Interval IntervalFromSeconds(double seconds);

    // The device slot (1 to 30) the program was last written into; 0 before.
    // A record of the device's slot list is shared by both threads: the main
    // thread numbers it while the device worker may be reading it.
    std::atomic<qint64> Slot{0};

private:
    qint64 mCategoryIndex = 0;
    qint64 mDatabaseIndex = 0;
    QString mDescription;
    qint64 mDwell = 0;
    bool mFavorite = false;
    FrequencyList mFrequencies = std::make_shared<QList<double>>();
    qint64 mFrequencyCount = 0;
    bool misDirty = false;
    bool misEmpty = false;
    bool misUnread = false;
    bool misIncomplete = false;
    QString mLocalizedDescription;
    QString mLocalizedName;
    double mModulation = 0.0;
    QString mName;
    QString mOriginalName;
    qint64 mRuntimeInHours = 0;
    bool mSelected = false;
};
