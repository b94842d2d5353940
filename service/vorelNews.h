#pragma once
// One news item of the web service.
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class vorelNews {
public:
    vorelNews() = default;
    vorelNews(const QString& newsText, std::optional<QDateTime> beginDate, std::optional<QDateTime> endDate,
              const QString& localeID, bool deleted)
        : NewsText(newsText), BeginDate(std::move(beginDate)), EndDate(std::move(endDate)), LocaleID(localeID),
          Deleted(deleted)
    {
    }

    QString NewsText;
    std::optional<QDateTime> BeginDate; // none: no limit on that side
    std::optional<QDateTime> EndDate;
    QString LocaleID;                   // empty: meant for every language
    bool Deleted = false;
};

Q_DECLARE_METATYPE(vorelNews)
