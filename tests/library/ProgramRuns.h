#pragma once
// A delivery's program list cut into runs of JSON text by the answer's own
// parse: `perRun` items each, the last fewer; or, `tapered`, as it cuts an
// answer whose length it knows ahead: the runs shrink towards its end.
#include "platform/JsonNode.h"
#include "service/JsonListScan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace libtest {

inline JsonRuns ProgramRuns(const QJsonArray& programs, qsizetype perRun, bool tapered = false)
{
    if (programs.isEmpty())
        return {};
    QByteArray text =
        QJsonDocument(QJsonObject{{"data", QJsonObject{{"program", programs}}}}).toJson(QJsonDocument::Compact);
    JsonListParse parse("data", {"program"}, perRun, 1);
    if (tapered)
        parse.ExpectLength(text.size());
    parse.Feed(text, text.size());
    std::optional<JsonListParse::Listed> listed = parse.Finish(text);
    return listed && !listed->runs.isEmpty() ? listed->runs.front() : JsonRuns{};
}

} // namespace libtest
