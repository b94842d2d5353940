/*
 * Derives a program's names, times and texts on request from its stored fields, and holds the
 * rules for copying and comparing records. Times start as quarter seconds, become seconds, and
 * pass through IntervalFromSeconds(), which DwellTime() and FullRuntime() share. The frequency
 * list may be absent, so code that reads it checks the pointer first, and FrequencyCount() falls
 * back to the stored number.
 */
#include "core/VorelProgram.h"

#include "core/ExtensionModule.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <limits>

VorelProgram::VorelProgram(const QString& name, const QString& description, qint64 dwell,
                           FrequencyList frequencies, bool favorite, bool selected, qint64 categoryIndex,
                           double modulation, qint64 databaseIndex)
    : mCategoryIndex(categoryIndex), mDatabaseIndex(databaseIndex), mDescription(description), mDwell(dwell),
      mFavorite(favorite), mFrequencies(std::move(frequencies)), mModulation(modulation), mName(name),
      mSelected(selected)
{
    // Keeps the length as the stored count, so FrequencyCount() can still answer if the list is
    // later replaced by nullptr.
    if (mFrequencies)
        mFrequencyCount = mFrequencies->size();
}

VorelProgramPtr VorelProgram::Create(const QString& name, const QString& description, qint64 dwell,
                                     FrequencyList frequencies, bool favorite, bool selected,
                                     qint64 categoryIndex, double modulation, qint64 databaseIndex)
{
    return std::make_shared<VorelProgram>(name, description, dwell, std::move(frequencies), favorite, selected,
                                          categoryIndex, modulation, databaseIndex);
}

QString VorelProgram::DisplayName() const
{
    return mLocalizedName.isEmpty() ? mName : mLocalizedName;
}

qint64 VorelProgram::DwellInMinutes() const
{
    // Rounds to the nearest minute, halves away from zero: a dwell of 360 is 90 s and gives 2,
    // while 100 is 25 s and gives 0.
    return std::llround(DwellInSeconds() / 60.0);
}

VorelProgram::Interval VorelProgram::DwellTime() const
{
    return IntervalFromSeconds(DwellInSeconds());
}

void VorelProgram::SetFavorite(bool value)
{
    mFavorite = value;
    misDirty = true;
}

void VorelProgram::SetSelected(bool value)
{
    mSelected = value;
    misDirty = true;
}

bool VorelProgram::isEmptyByNameToo() const
{
    // Comes first, because an unread slot may also have an empty name and would otherwise pass as
    // free for a write.
    if (misUnread)
        return false;
    if (misEmpty || mName.isEmpty())
        return true;
    return mName.compare(QLatin1String("Empty"), Qt::CaseInsensitive) == 0;
}

qint64 VorelProgram::FrequencyCount() const
{
    return mFrequencies ? mFrequencies->size() : mFrequencyCount;
}

static QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Whole numbers are written as integers, since the 'g' format may switch to an exponent; the
    // 1e15 limit keeps the cast within qint64. 1000000.0 gives "1000000".
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString VorelProgram::FrequencyString() const
{
    if (!mFrequencies || mFrequencies->isEmpty())
        return QString();
    QStringList parts;
    parts.reserve(mFrequencies->size());
    for (double f : *mFrequencies)
        parts.append(numberText(f));
    return parts.join(QLatin1Char(','));
}

VorelProgram::Interval VorelProgram::IntervalFromSeconds(double seconds)
{
    Interval result;
    if (!std::isfinite(seconds))
        return result;
    // floor() rather than truncation keeps the nanoseconds from going negative: -0.25 gives whole
    // = -1 and 750000000 ns.
    const double whole = std::floor(seconds);
    result.Nanoseconds = static_cast<qint64>((seconds - whole) * 1e9);
    const qint64 total = static_cast<qint64>(whole);
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime at = epoch.addSecs(total);
    const QDate date = at.date();
    const QTime time = at.time();
    // The date parts are offsets from 1 January 1970, so zero seconds gives all zeros; 90061 s
    // falls on 2 January at 01:01:01 and gives 1 for days, hours, minutes and seconds.
    result.Years = date.year() - 1970;
    result.Months = date.month() - 1;
    result.Days = date.day() - 1;
    result.Hours = time.hour();
    result.Minutes = time.minute();
    result.Seconds = time.second();
    return result;
}

VorelProgram::Interval VorelProgram::FullRuntime() const
{
    return IntervalFromSeconds(double(RuntimeDwell()) * 0.25);
}

QString VorelProgram::FullRuntimeString() const
{
    // Whole days are dropped: a RuntimeDwell() of 400000 is 100000 s, or 1 day and 03:46:40, and
    // the text is "03:46:40".
    const Interval t = FullRuntime();
    return QStringLiteral("%1:%2:%3")
        .arg(t.Hours, 2, 10, QLatin1Char('0'))
        .arg(t.Minutes, 2, 10, QLatin1Char('0'))
        .arg(t.Seconds, 2, 10, QLatin1Char('0'));
}

QString VorelProgram::FontSavvyName(const QString& localeId) const
{
    return ExtensionModule::UsesNonLatinCharacters(localeId) ? Name() : DisplayName();
}

VorelProgramPtr VorelProgram::Clone() const
{
    // The copy starts unselected and not dirty. It shares the frequency list, so a change made
    // inside the list shows in both records.
    auto copy = Create(mName, mDescription, mDwell, mFrequencies, mFavorite, false, mCategoryIndex, mModulation,
                       mDatabaseIndex);
    copy->mOriginalName = mOriginalName;
    copy->mLocalizedName = mLocalizedName;
    copy->Slot = Slot.load();
    copy->mRuntimeInHours = mRuntimeInHours;
    copy->misUnread = misUnread;
    copy->misIncomplete = misIncomplete;
    return copy;
}

bool VorelProgram::Equals(const VorelProgram& other) const
{
    // Two original names decide alone: if they differ, the records are unequal even with the same
    // database index. The current name counts just when an original name is missing and the
    // indices differ.
    if (!mOriginalName.isEmpty() && !other.mOriginalName.isEmpty())
        return mOriginalName.compare(other.mOriginalName, Qt::CaseInsensitive) == 0;
    if (mDatabaseIndex == other.mDatabaseIndex)
        return true;
    return mName.compare(other.mName, Qt::CaseInsensitive) == 0;
}

qint64 VorelProgram::AlphabeticSorter(const VorelProgram& a, const VorelProgram& b)
{
    return a.Name().compare(b.Name(), Qt::CaseInsensitive);
}

qint64 VorelProgram::DisplayNameSorter(const VorelProgram& a, const VorelProgram& b)
{
    return a.DisplayName().compare(b.DisplayName(), Qt::CaseInsensitive);
}
